// One sampler per main window, started when the window opens: it reads the
// native sampler's state and puts the current kit back on the pads.
import { closeDownloads, downloadsFor } from "../../shared/downloads";
import type { MainServices } from "../../shared/main";
import { createSampler, type Sampler } from "./sampler";

const samplers = new WeakMap<MainServices, Sampler>();

export function samplerFor(services: MainServices): Sampler {
  let sampler = samplers.get(services);
  if (!sampler) {
    sampler = createSampler({ ...services, downloads: downloadsFor(services) });
    samplers.set(services, sampler);
    void sampler.start();
  }
  return sampler;
}

/** Starts the window's sampler; the answer closes what it opened when the window goes. */
export function openSampler(services: MainServices): () => void {
  samplerFor(services);
  return () => {
    samplers.delete(services);
    closeDownloads(services);
  };
}
