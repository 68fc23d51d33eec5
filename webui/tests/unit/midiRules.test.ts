import { describe, expect, it } from "vitest";
import { buildPlayRequest, midiSemitones, type NotesAnswer } from "../../src/features/midi/playRequest";
import { decodeShape, shapeBars } from "../../src/features/midi/shape";
import { rollRange } from "../../src/features/midi/roll";
import { filterMidi, folderTabs } from "../../src/features/midi/midiList";
import type { MidiFile, MidiNote } from "../../src/catalog/records";

const prefs = { sync: false, bpm: 100, key: "", matchKey: false, pitch: 0 };
const host = { valid: false, playing: false, bpm: 0, standalone: true };
const answer = (notes: MidiNote[], bpm: number | null = null): NotesAnswer => ({ ppq: 480, bpm, notes });
const sent = (r: { notes: string }) => JSON.parse(r.notes) as { ppq: number; notes: MidiNote[] };

describe("MIDI play request", () => {
  it("moves an Am file into C with pitch +2 by 2 semitones, clamping notes to 0..127", () => {
    const r = buildPlayRequest({ bpm: 90, key: "Am" }, answer([[0, 480, 60, 100], [480, 480, 126, 90], [0, 10, 1, 5]]), { ...prefs, key: "C", matchKey: true, pitch: 2 }, host, true);
    expect(r.semitones).toBe(2);
    expect(sent(r)).toEqual({ ppq: 480, notes: [[0, 480, 62, 100], [480, 480, 127, 90], [0, 10, 3, 5]] });
    expect(r).toMatchObject({ bpm: 90, loop: true, followHost: false });
  });

  it.each([
    [125, 5, 127],
    [2, -5, 0],
  ])("note %i moved by %i is sent as %i", (note, pitch, expected) => {
    const r = buildPlayRequest({ bpm: null, key: null }, answer([[0, 1, note, 64]]), { ...prefs, pitch }, host, false);
    expect(sent(r).notes[0][2]).toBe(expected);
  });

  it("clamps the semitones to -24..24 and ignores the key without Match key", () => {
    expect(midiSemitones("F#", { ...prefs, key: "C", matchKey: true, pitch: 12 })).toBe(18);
    expect(midiSemitones("D", { ...prefs, key: "C", matchKey: false, pitch: -3 })).toBe(-3);
    expect(midiSemitones("D", { ...prefs, key: "", matchKey: true, pitch: 0 })).toBe(0);
  });

  it.each([
    ["file tempo", { bpm: 95, key: null }, answer([], 110), prefs, host, 95, false],
    ["notes answer's tempo", { bpm: null, key: null }, answer([], 110), prefs, host, 110, false],
    ["120 when neither has one", { bpm: null, key: null }, answer([]), prefs, host, 120, false],
    ["preference tempo with sync and no host", { bpm: null, key: null }, answer([]), { ...prefs, sync: true }, host, 100, false],
    ["host tempo with sync", { bpm: 95, key: null }, answer([]), { ...prefs, sync: true }, { ...host, valid: true, bpm: 128.123 }, 128.12, true],
  ] as const)("tempo: %s", (_name, file, notes, p, h, bpm, follow) => {
    const r = buildPlayRequest(file, notes, p, h, false);
    expect(r.bpm).toBe(bpm);
    expect(r.followHost).toBe(follow);
  });
});

describe("shape thumbnail", () => {
  const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

  it("draws one bar per sounding column on a scale of at least 12 notes", () => {
    const bars = shapeBars(decodeShape(b64([60, 64, 0, 0, 62, 62, 60, 72])));
    expect(bars.map((b) => b.x)).toEqual([0, 48, 72]);
    expect(bars[0].width).toBe(23.5);
    // 60..72 over the 12-note scale: from y(72) - 1.5 = 2.5 to y(60) + 1.5 = 27.5.
    expect(bars[2].y).toBeCloseTo(2.5);
    expect(bars[2].height).toBeCloseTo(25);
    // A single note is at least 2 px high.
    expect(bars[1].height).toBeGreaterThanOrEqual(2);
  });

  it.each([["", 0], ["!!!", 0], [btoa("\0\0\0\0"), 0]])("draws nothing for %j", (shape, n) => {
    expect(shapeBars(decodeShape(shape))).toHaveLength(n);
  });

  it("keeps bars at least 1 px wide with many columns", () => {
    const bars = shapeBars(decodeShape(b64(Array.from({ length: 400 }, () => 60))));
    expect(bars).toHaveLength(200);
    expect(bars[0].width).toBe(1);
  });
});

describe("piano roll range", () => {
  it.each([
    ["2 rows around the notes, at least 12", [[0, 480, 60, 100], [480, 480, 62, 100]], undefined, { low: 58, high: 69, beats: 4 }],
    ["the file's range widens it", [[0, 480, 60, 100]], { lowNote: 40, highNote: 80 }, { low: 38, high: 82, beats: 4 }],
    ["clamped to 0..127", [[0, 480, 0, 1], [0, 480, 127, 1]], undefined, { low: 0, high: 127, beats: 4 }],
    ["time in whole bars", [[0, 480 * 5, 60, 1]], undefined, { low: 58, high: 69, beats: 8 }],
    ["no notes", [], undefined, { low: 58, high: 69, beats: 4 }],
  ] as const)("%s", (_name, notes, file, range) => {
    expect(rollRange(notes as unknown as MidiNote[], 480, file)).toEqual(range);
  });

  it("takes the note range from the first 2000 notes only, but the time from all", () => {
    const notes: MidiNote[] = Array.from({ length: 2000 }, (_, i) => [i * 10, 10, 60, 100]);
    notes.push([100_000, 480, 10, 100]);
    expect(rollRange(notes, 480)).toEqual({ low: 58, high: 69, beats: Math.ceil(100_480 / 480 / 4) * 4 });
  });
});

describe("MIDI list", () => {
  const file = (id: number, name: string, folder: string, key: string | null = null) => ({ id: `m${id}`, name, folder, key }) as MidiFile;
  const files = [file(1, "Chords 1", "Chords/Minor", "Am"), file(2, "Bass", "Basslines", "C"), file(3, "Chords 10", "Chords/Major"), file(4, "Loose", "")];

  it("has tabs only with more than one folder, sorted numeric-aware, the pack's own folder as Pack", () => {
    expect(folderTabs(files.slice(0, 1))).toEqual([]);
    const tabs = folderTabs([...files, file(5, "x", "Set 10"), file(6, "y", "Set 9")]);
    expect(tabs.map((t) => `${t.label} ${t.count}`)).toEqual(["All 6", "Pack 1", "Basslines 1", "Major 1", "Minor 1", "Set 9 1", "Set 10 1"]);
  });

  it("matches the search text as one piece of name, folder and key, and the tab exactly", () => {
    expect(filterMidi(files, "chords", null).map((f) => f.id)).toEqual(["m1", "m3"]);
    expect(filterMidi(files, "minor am", null).map((f) => f.id)).toEqual(["m1"]);
    expect(filterMidi(files, "am minor", null)).toEqual([]);
    expect(filterMidi(files, "", "Chords/Major").map((f) => f.id)).toEqual(["m3"]);
    expect(filterMidi(files, "  BASS ", null).map((f) => f.id)).toEqual(["m2"]);
  });
});
