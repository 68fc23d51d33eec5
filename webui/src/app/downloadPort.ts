// A small download port for the player until the downloads controller takes
// over: which sounds are in the library, which are coming and how far along,
// and starting one (a catalog link handed to the native side).
import { signal, type ReadonlySignal } from "@preact/signals-core";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import type { Sample } from "../catalog/records";
import type { DownloadView } from "../features/player/context";

export function createDownloadPort(deps: {
  bridge: Pick<Bridge, "download" | "subscribe">;
  catalog: Pick<Catalog, "download">;
  downloaded: ReadonlySignal<ReadonlySet<string>>;
  showError: (error: unknown) => void;
}): DownloadView & { dispose(): void } {
  const progress = signal<ReadonlyMap<string, number>>(new Map());
  const setProgress = (id: string, value: number | null) => {
    const next = new Map(progress.peek());
    if (value === null) next.delete(id);
    else next.set(id, value);
    progress.value = next;
  };
  const stop = deps.bridge.subscribe("downloadState", (state) => {
    if (state.status === "progress") setProgress(state.id, state.progress);
    else if (progress.peek().has(state.id)) setProgress(state.id, null);
    if (state.status === "error" && state.message) deps.showError(state.message);
  });
  return {
    progress,
    downloaded: deps.downloaded,
    isDownloaded: (id) => deps.downloaded.peek().has(id),
    isDownloading: (id) => progress.peek().has(id),
    download(sound: Sample): void {
      if (progress.peek().has(sound.id)) return;
      setProgress(sound.id, -1);
      void (async () => {
        try {
          const link = await deps.catalog.download(sound.id);
          if (!(await deps.bridge.download(sound.id, link.url, sound.packName, link.fileName || sound.fileName, link.folder))) throw new Error("The download could not be started.");
        } catch (e) {
          setProgress(sound.id, null);
          deps.showError(e);
        }
      })();
    },
    dispose: stop,
  };
}
