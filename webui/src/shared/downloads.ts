// What Keys & Kit and the MIDI pages need from downloads, behind one small port,
// with a plain implementation over the catalog's links, the native `download`
// and the "downloadState" events. The window's downloads controller can take
// its place by answering the same port from useDownloads.
import { signal, type ReadonlySignal } from "@preact/signals-core";
import { errorText, logLine } from "../lib/values";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import type { MidiFile, Sample } from "../catalog/records";
import type { MainModel } from "../model/mainModel";
import type { UserDataStore } from "../userdata/store";
import { useMain, type MainServices } from "./main";

export const NOT_STARTED_MESSAGE = "The download could not be started.";
export const FAILED_MESSAGE = "The download failed. Please try again.";
export const MIDI_READY_TOAST = "Ready — drag the MIDI file into your DAW now.";
export const SOUND_READY_TOAST = "Ready — drag the sound into your DAW now.";

export interface DownloadPort {
  readonly downloaded: ReadonlySignal<ReadonlySet<string>>;
  readonly downloading: ReadonlySignal<ReadonlySet<string>>;
  /** A single download of a sound, unless it is downloaded or downloading. */
  downloadSound(sound: Sample): void;
  /** A single download of a MIDI file; `forDrag` waits to tell the user it can be dragged. */
  downloadMidi(file: MidiFile, options?: { auto?: boolean; forDrag?: boolean }): void;
  /** The file is gone from the library folder. */
  forget(id: string): void;
  /** Runs `then` once the id's download completes; a failed or cancelled download drops it. One wish per id. */
  wish(id: string, then: () => void): void;
}

export interface DownloadDeps {
  bridge: Pick<Bridge, "download" | "getDownloads" | "subscribe">;
  catalog: Pick<Catalog, "download" | "midiDownload">;
  model: Pick<MainModel, "showError" | "showToast">;
  store: Pick<UserDataStore, "addToLibrary">;
}

export function createDownloadPort(deps: DownloadDeps): DownloadPort & { dispose(): void } {
  const downloaded = signal<ReadonlySet<string>>(new Set());
  const downloading = signal<ReadonlySet<string>>(new Set());
  const wishes = new Map<string, () => void>();
  const waitingToDrag = new Set<string>();
  const remembered = new Map<string, Sample>();
  const quiet = new Set<string>();

  const without = (set: ReadonlySet<string>, id: string) => new Set([...set].filter((x) => x !== id));
  const unmark = (id: string) => {
    if (downloading.peek().has(id)) downloading.value = without(downloading.peek(), id);
    waitingToDrag.delete(id);
  };

  void deps.bridge.getDownloads().then(
    (ids) => (downloaded.value = new Set([...downloaded.peek(), ...ids])),
    (e) => logLine("getDownloads failed", e),
  );

  const stop = deps.bridge.subscribe("downloadState", (state) => {
    const id = state.id;
    if (state.status === "error" || state.status === "cancelled") wishes.delete(id);
    if (state.status === "done") {
      const sound = remembered.get(id);
      if (sound) deps.store.addToLibrary([sound]);
      const then = wishes.get(id);
      wishes.delete(id);
      then?.();
    }
    if (state.status === "progress") return;
    const forDrag = waitingToDrag.has(id);
    const silent = quiet.delete(id) && !forDrag;
    unmark(id);
    if (state.status === "done") {
      if (!downloaded.peek().has(id)) downloaded.value = new Set([...downloaded.peek(), id]);
      if (forDrag) deps.model.showToast(id.startsWith("m") ? MIDI_READY_TOAST : SOUND_READY_TOAST);
    } else if (state.status === "error" && !silent) deps.model.showError(state.message || FAILED_MESSAGE);
  });

  async function run(id: string, silent: boolean, start: () => Promise<boolean>): Promise<void> {
    downloading.value = new Set([...downloading.peek(), id]);
    if (silent) quiet.add(id);
    try {
      if (!(await start())) throw new Error(NOT_STARTED_MESSAGE);
    } catch (e) {
      const forDrag = waitingToDrag.has(id);
      unmark(id);
      quiet.delete(id);
      wishes.delete(id);
      if (silent && !forDrag) logLine(`downloading ${id} automatically failed`, e);
      else deps.model.showError(errorText(e));
    }
  }

  const busy = (id: string) => downloaded.peek().has(id) || downloading.peek().has(id);

  return {
    downloaded,
    downloading,
    downloadSound(sound) {
      if (busy(sound.id)) return;
      remembered.set(sound.id, sound);
      void run(sound.id, false, async () => {
        const link = await deps.catalog.download(sound.id);
        return deps.bridge.download(sound.id, link.url, sound.packName, link.fileName || `${sound.name}.${sound.format}`, link.folder);
      });
    },
    downloadMidi(file, options = {}) {
      if (downloaded.peek().has(file.id)) return;
      if (options.forDrag) waitingToDrag.add(file.id);
      if (downloading.peek().has(file.id)) return;
      void run(file.id, options.auto === true, async () => {
        const link = await deps.catalog.midiDownload(file.id, options.auto === true);
        return deps.bridge.download(file.id, link.url, link.pack || file.packName, link.fileName || `${file.name}.mid`, link.folder);
      });
    },
    forget(id) {
      if (downloaded.peek().has(id)) downloaded.value = without(downloaded.peek(), id);
    },
    wish(id, then) {
      wishes.set(id, then);
    },
    dispose: stop,
  };
}

const ports = new WeakMap<MainServices, ReturnType<typeof createDownloadPort>>();

/** The main window's download port, made on first use. */
export function downloadsFor(services: MainServices): DownloadPort {
  let port = ports.get(services);
  if (!port) {
    port = createDownloadPort(services);
    ports.set(services, port);
  }
  return port;
}

/** The main window closed: its port stops listening. */
export function closeDownloads(services: MainServices): void {
  ports.get(services)?.dispose();
  ports.delete(services);
}

export const useDownloads = (): DownloadPort => downloadsFor(useMain());
