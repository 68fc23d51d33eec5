// The host's tempo and validity while a MIDI page is open, asked once a second.
// A new answer replaces the old only when something the page uses changed.
import { signal, type ReadonlySignal } from "@preact/signals-core";
import type { Bridge } from "../../bridge/client";
import type { HostInfo } from "../../hostInfo";
import { logFailed } from "../../lib/values";

export const HOST_POLL_MS = 1000;

export const hostChanged = (a: HostInfo, b: HostInfo): boolean =>
  a.valid !== b.valid || a.playing !== b.playing || a.standalone !== b.standalone || Math.abs(a.bpm - b.bpm) >= 0.01;

export function pollHostInfo(bridge: Pick<Bridge, "getHostInfo">): { host: ReadonlySignal<HostInfo>; stop(): void } {
  const host = signal<HostInfo>({ valid: false, playing: false, bpm: 0, standalone: false });
  const ask = async () => {
    try {
      const next = await bridge.getHostInfo();
      if (hostChanged(host.peek(), next)) host.value = next;
    } catch (e) {
      logFailed("getHostInfo", e);
    }
  };
  void ask();
  const timer = setInterval(() => void ask(), HOST_POLL_MS);
  return { host, stop: () => clearInterval(timer) };
}
