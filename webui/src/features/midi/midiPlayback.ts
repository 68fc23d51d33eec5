// MIDI file previews on the built-in piano: play and stop, the notes each file
// was given, the 60 ms state poll, and a new `playMidi` whenever the loop
// switch, the play preferences or the host's validity change during playback.
import { batch, computed, effect, signal, type ReadonlySignal } from "@preact/signals-core";
import type { Bridge } from "../../bridge/client";
import type { Catalog } from "../../catalog/client";
import type { MidiFile } from "../../catalog/records";
import type { HostInfo } from "../../hostInfo";
import type { PlayPrefs } from "../../userdata/document";
import { logFailed } from "../../lib/values";
import { buildPlayRequest, type NotesAnswer } from "./playRequest";

export const MIDI_POLL_MS = 60;
export const NOT_PLAYED_MESSAGE = "This MIDI file could not be played.";

export interface MidiPlaybackDeps {
  bridge: Pick<Bridge, "playMidi" | "stopMidi" | "getMidiState">;
  catalog: Pick<Catalog, "midiNotes">;
  prefs: ReadonlySignal<PlayPrefs>;
  host: ReadonlySignal<HostInfo>;
  autoDownload: () => boolean;
  downloadMidi: (file: MidiFile) => void;
  showError: (error: unknown) => void;
}

export function createMidiPlayback(deps: MidiPlaybackDeps) {
  const playingId = signal<string | null>(null);
  const loadingId = signal<string | null>(null);
  /** The id the beat belongs to (the file played last). */
  const lastId = signal<string | null>(null);
  const beat = signal(0);
  const tempo = signal(0);
  const loop = signal(true);
  /** Notes answers of the files played while the page is open. */
  const notes = signal<ReadonlyMap<string, NotesAnswer>>(new Map());
  let current: { file: MidiFile; answer: NotesAnswer } | null = null;
  let request = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const send = async (file: MidiFile, answer: NotesAnswer) => {
    const r = buildPlayRequest(file, answer, deps.prefs.peek(), deps.host.peek(), loop.peek());
    if (!(await deps.bridge.playMidi(r.notes, r.bpm, r.loop, r.followHost))) throw new Error(NOT_PLAYED_MESSAGE);
  };

  function stopPoll(): void {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function poll(): void {
    stopPoll();
    pollTimer = setTimeout(async () => {
      pollTimer = null;
      const asked = request;
      try {
        const state = await deps.bridge.getMidiState();
        if (asked !== request || disposed) return;
        if (!state.playing) {
          batch(() => {
            playingId.value = null;
            tempo.value = 0;
          });
          current = null;
          return;
        }
        batch(() => {
          beat.value = state.beat;
          tempo.value = state.bpm;
        });
      } catch (e) {
        logFailed("getMidiState", e);
      }
      if (asked === request && !disposed) poll();
    }, MIDI_POLL_MS);
  }

  async function play(file: MidiFile): Promise<void> {
    const mine = ++request;
    stopPoll();
    batch(() => {
      loadingId.value = file.id;
      playingId.value = null;
    });
    current = null;
    try {
      let answer = notes.peek().get(file.id);
      if (!answer) {
        answer = await deps.catalog.midiNotes(file.id);
        notes.value = new Map(notes.peek()).set(file.id, answer);
      }
      if (mine !== request) return;
      await send(file, answer);
      if (mine !== request) return;
      current = { file, answer };
      batch(() => {
        beat.value = 0;
        lastId.value = file.id;
        loadingId.value = null;
        playingId.value = file.id;
      });
      poll();
      if (deps.autoDownload()) deps.downloadMidi(file);
    } catch (e) {
      if (mine !== request) return;
      loadingId.value = null;
      deps.showError(e);
    }
  }

  function stop(): void {
    request++;
    stopPoll();
    current = null;
    batch(() => {
      playingId.value = null;
      loadingId.value = null;
    });
    deps.bridge.stopMidi().catch((e) => logFailed("stopMidi", e));
  }

  // What a playing file is sent with; a change sends it again.
  const sentWith = computed(() => {
    const p = deps.prefs.value;
    return JSON.stringify([loop.value, p.sync, p.bpm, p.key, p.matchKey, p.pitch, deps.host.value.valid]);
  });
  let lastSent = sentWith.peek();
  const stopResend = effect(() => {
    const now = sentWith.value;
    if (now === lastSent) return;
    lastSent = now;
    const playing = current;
    if (!playing) return;
    send(playing.file, playing.answer).catch((e) => deps.showError(e));
  });

  return {
    playingId,
    loadingId,
    lastId,
    beat,
    tempo,
    loop,
    notes,
    /** A click on a row: stops the file that plays, else plays it. */
    toggle(file: MidiFile): Promise<void> | void {
      return playingId.peek() === file.id ? stop() : play(file);
    },
    play,
    stop,
    /** Leaving the page stops MIDI playback. */
    dispose(): void {
      disposed = true;
      stopResend();
      stop();
    },
  };
}

export type MidiPlayback = ReturnType<typeof createMidiPlayback>;
