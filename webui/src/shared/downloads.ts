// What Keys & Kit and the MIDI pages need from downloads, behind one small port
// over the window's downloads controller.
import type { ReadonlySignal } from "@preact/signals-core";
import type { MidiFile, Sample } from "../catalog/records";
import type { Downloads } from "../model/downloads";
import { useMain, type MainServices } from "./main";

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

/** The port over the window's downloads controller, which does the downloading, the events and the messages. */
export function downloadPortOver(downloads: Downloads): DownloadPort {
  return {
    downloaded: downloads.downloaded,
    downloading: downloads.downloading,
    downloadSound: (sound) => void downloads.downloadSound(sound),
    downloadMidi: (file, options = {}) => void downloads.downloadMidi(file, options),
    forget: downloads.forget,
    wish: downloads.whenDownloaded,
  };
}

const ports = new WeakMap<MainServices, DownloadPort>();

/** The main window's download port, made on first use. */
export function downloadsFor(services: MainServices): DownloadPort {
  let port = ports.get(services);
  if (!port) {
    port = downloadPortOver(services.downloads);
    ports.set(services, port);
  }
  return port;
}

export const useDownloads = (): DownloadPort => downloadsFor(useMain());
