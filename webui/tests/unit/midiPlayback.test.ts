import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { signal } from "@preact/signals-core";
import { createMidiPlayback, MIDI_POLL_MS, NOT_PLAYED_MESSAGE } from "../../src/features/midi/midiPlayback";
import { defaultPrefs, type PlayPrefs } from "../../src/userdata/document";
import type { MidiFile } from "../../src/catalog/records";

const file = (id: string, key: string | null = null, bpm: number | null = 100) => ({ id, name: id, key, bpm, folder: "", lowNote: 60, highNote: 64 }) as MidiFile;

function setUp(over: { playAnswer?: boolean; autoDownload?: boolean } = {}) {
  const prefs = signal<PlayPrefs>(defaultPrefs().play);
  const host = signal({ valid: false, playing: false, bpm: 0, standalone: true });
  const native = { playing: false, beat: 0, bpm: 0 };
  const played: [unknown, number, boolean, boolean][] = [];
  const bridge = {
    playMidi: vi.fn(async (notes: string, bpm: number, loop: boolean, follow: boolean) => {
      played.push([JSON.parse(notes), bpm, loop, follow]);
      native.playing = over.playAnswer ?? true;
      return over.playAnswer ?? true;
    }),
    stopMidi: vi.fn(async () => void (native.playing = false)),
    getMidiState: vi.fn(async () => ({ ...native, lengthBeats: 16 })),
  };
  const catalog = { midiNotes: vi.fn(async () => ({ ppq: 96, bpm: null, notes: [[0, 96, 60, 100]] as [number, number, number, number][] })) };
  const showError = vi.fn();
  const downloadMidi = vi.fn();
  const playback = createMidiPlayback({ bridge, catalog, prefs, host, autoDownload: () => over.autoDownload ?? false, downloadMidi, showError });
  return { playback, prefs, host, native, played, bridge, catalog, showError, downloadMidi };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("MIDI playback", () => {
  it("plays a file, asks for its notes once, and stops it on a second click", async () => {
    const { playback, played, catalog, bridge } = setUp();
    await playback.toggle(file("m1"));
    expect(playback.playingId.value).toBe("m1");
    expect(played).toEqual([[{ ppq: 96, notes: [[0, 96, 60, 100]] }, 100, true, false]]);
    await playback.toggle(file("m1"));
    expect(bridge.stopMidi).toHaveBeenCalledTimes(1);
    expect(playback.playingId.value).toBeNull();
    await playback.toggle(file("m1"));
    expect(catalog.midiNotes).toHaveBeenCalledTimes(1);
  });

  it("polls the beat and tempo every 60 ms, and marks nothing playing once the native side stops", async () => {
    const { playback, native, bridge } = setUp();
    await playback.play(file("m1"));
    native.beat = 2.5;
    native.bpm = 128;
    await vi.advanceTimersByTimeAsync(MIDI_POLL_MS);
    expect([playback.beat.value, playback.tempo.value]).toEqual([2.5, 128]);
    native.playing = false;
    await vi.advanceTimersByTimeAsync(MIDI_POLL_MS);
    expect(playback.playingId.value).toBeNull();
    const polls = bridge.getMidiState.mock.calls.length;
    await vi.advanceTimersByTimeAsync(MIDI_POLL_MS * 5);
    expect(bridge.getMidiState.mock.calls.length).toBe(polls);
  });

  it("sends the playing file again when the loop, the play preferences or the host's validity change, and not when stopped", async () => {
    const { playback, prefs, host, played } = setUp();
    await playback.play(file("m1", "Am"));
    playback.loop.value = false;
    prefs.value = { ...prefs.value, key: "C", matchKey: true, pitch: 2 };
    host.value = { ...host.value, valid: true, bpm: 90 };
    host.value = { ...host.value, playing: true };
    prefs.value = { ...prefs.value, sync: true };
    await vi.advanceTimersByTimeAsync(0);
    expect(played.map(([doc, bpm, loop, follow]) => [(doc as { notes: number[][] }).notes[0][2], bpm, loop, follow])).toEqual([
      [60, 100, true, false],
      [60, 100, false, false],
      [62, 100, false, false],
      [62, 100, false, false],
      [62, 90, false, true],
    ]);
    playback.stop();
    prefs.value = { ...prefs.value, pitch: 5 };
    expect(played).toHaveLength(5);
  });

  it("fails with its message when playMidi refuses, and with the catalog's when the notes cannot be had", async () => {
    const refused = setUp({ playAnswer: false });
    await refused.playback.play(file("m1"));
    expect(refused.showError).toHaveBeenCalledWith(new Error(NOT_PLAYED_MESSAGE));
    expect(refused.playback.loadingId.value).toBeNull();
    expect(refused.playback.playingId.value).toBeNull();

    const offline = setUp();
    offline.catalog.midiNotes.mockRejectedValueOnce(new Error("Can't reach Tallowmere."));
    await offline.playback.play(file("m2"));
    expect(offline.showError).toHaveBeenCalledWith(new Error("Can't reach Tallowmere."));
  });

  it("downloads a file that starts playing when automatic download is on, and stops MIDI when the page goes", async () => {
    const { playback, downloadMidi, bridge } = setUp({ autoDownload: true });
    await playback.play(file("m3"));
    expect(downloadMidi).toHaveBeenCalledWith(expect.objectContaining({ id: "m3" }));
    playback.dispose();
    expect(bridge.stopMidi).toHaveBeenCalled();
  });

  it("lets only the newest click start playback", async () => {
    const { playback, catalog, played } = setUp();
    let release!: () => void;
    catalog.midiNotes.mockImplementationOnce(() => new Promise((r) => (release = () => r({ ppq: 96, bpm: null, notes: [[0, 1, 40, 1]] }))));
    const first = playback.play(file("m1"));
    await playback.play(file("m2"));
    release();
    await first;
    expect(playback.playingId.value).toBe("m2");
    expect(played).toHaveLength(1);
  });
});
