// One sampler per main window, started when the window opens: it reads the
// native sampler's state and puts the current kit back on the pads.
import { downloadsFor } from "../../shared/downloads";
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

/** Starts the window's sampler and takes the sound menu's "Play on the keys" and
 *  "Add to the kit"; the answer closes what it opened when the window goes. */
export function openSampler(services: MainServices): () => void {
  const sampler = samplerFor(services);
  services.model.setSoundActions({
    onPlayOnKeys: (sound) =>
      void sampler.loadForKeys(sound).then(() => services.model.open({ kind: "instrument" })),
    onAddToKit: (sound) => void sampler.addToKit(sound),
  });
  return () => {
    samplers.delete(services);
  };
}
