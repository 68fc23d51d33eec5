import { describe, expect, it } from "vitest";
import { keyShift, parseKey, shiftedKey, PROJECT_KEYS } from "../../src/features/player/keyRules";
import { changeLabel, hostChanged, neighbourIndex, playOptionsFor, playedToEnd, playerTime, editTime } from "../../src/features/player/playRules";
import { defaultEdit, editLabel, renderOptions, withEnd, withStart, canMatchTempo, projectTempo } from "../../src/features/player/editRules";
import { barHeights, decodePeaks, peaksOf } from "../../src/features/player/waveform";
import type { PlayPrefs } from "../../src/userdata/document";

const prefs = (p: Partial<PlayPrefs> = {}): PlayPrefs => ({ sync: false, bpm: 120, key: "", matchKey: false, pitch: 0, loop: false, ...p });
const host = (bpm: number, valid = true) => ({ valid, playing: false, bpm, standalone: false });
const loop = (bpm: number | null, key: string | null = null) => ({ loop: true, bpm, key });
const shot = (key: string | null = null) => ({ loop: false, bpm: 95, key });

describe("keys", () => {
  it.each([
    ["Am", "C", 0],
    ["D", "C", -2],
    ["F#", "C", 6],
    ["G", "C", 5],
    ["Gb", "C", 6], // flat read as the sharp below
    ["Bbm", "C", -1], // A#m, relative major C#
    ["C", "Am", 0],
    ["E", "F#m", 5],
    ["Cb", "C", 0], // would be B#: not a key
    ["E#", "C", 0],
    ["H", "C", 0],
    ["am", "C", 0],
    [null, "C", 0],
    ["C", "", 0],
  ])("shift from %s to %s is %i", (from, to, shift) => expect(keyShift(from, to)).toBe(shift));

  it("every shift lies in -5..6", () => {
    for (const a of PROJECT_KEYS) for (const b of PROJECT_KEYS) expect(keyShift(a, b)).toBeGreaterThanOrEqual(-5), expect(keyShift(a, b)).toBeLessThanOrEqual(6);
  });

  it("moves keys keeping major or minor, and lists each major key before its minor", () => {
    expect(shiftedKey("Am", 2)).toBe("Bm");
    expect(shiftedKey("C", -1)).toBe("B");
    expect(shiftedKey("Db", 12)).toBe("C#");
    expect(shiftedKey("x", 2)).toBeNull();
    expect(PROJECT_KEYS.slice(0, 4)).toEqual(["C", "Cm", "C#", "C#m"]);
    expect(PROJECT_KEYS.at(-1)).toBe("Bm");
    expect(parseKey("Ebm")).toEqual({ note: 3, minor: true });
  });
});

describe("play options", () => {
  it("sync without a host tempo plays loops at the preference BPM; one-shots get no sound BPM", () => {
    expect(playOptionsFor(loop(90), prefs({ sync: true, bpm: 128 }), host(0, false))).toEqual({ soundBpm: 90, targetBpm: 128, semitones: 0, loop: false, followHost: false });
    expect(playOptionsFor(shot(), prefs({ sync: true, bpm: 128 }), host(0, false)).soundBpm).toBe(0);
  });

  it("sync with a valid host takes its tempo to 0.01 and follows it, looping loops", () => {
    expect(playOptionsFor(loop(90), prefs({ sync: true }), host(127.456))).toEqual({ soundBpm: 90, targetBpm: 127.46, semitones: 0, loop: true, followHost: true });
    // valid but no tempo: the preference, still following
    expect(playOptionsFor(loop(90), prefs({ sync: true, bpm: 100 }), host(0))).toMatchObject({ targetBpm: 100, followHost: true });
    expect(playOptionsFor(loop(90), prefs({ sync: false, loop: true }), host(140))).toEqual({ soundBpm: 90, targetBpm: 0, semitones: 0, loop: true, followHost: false });
  });

  it.each([
    ["Am", 0, 0],
    ["D", 0, -2],
    ["F#", 12, 18],
    ["G", 12, 17],
    ["D", -12, -14],
    ["G", -12, -7],
    ["F#", -12, -6],
  ])("project key C, sound in %s, pitch %i: %i semitones", (key, pitch, semitones) => {
    expect(playOptionsFor(shot(key), prefs({ key: "C", matchKey: true, pitch }), host(0, false)).semitones).toBe(semitones);
  });

  it("matches the key only with a project key and Match key on; pitch applies without a key", () => {
    expect(playOptionsFor(shot("D"), prefs({ key: "C", matchKey: false, pitch: 3 }), host(0)).semitones).toBe(3);
    expect(playOptionsFor(shot("D"), prefs({ key: "", matchKey: true }), host(0)).semitones).toBe(0);
  });
});

describe("labels", () => {
  it.each([
    [loop(90, "Am"), { soundBpm: 90, targetBpm: 120.4, semitones: 2 }, "120 BPM Bm"],
    [loop(90, "Am"), { soundBpm: 90, targetBpm: 90.005, semitones: 0 }, ""],
    [loop(90, null), { soundBpm: 90, targetBpm: 0, semitones: -3 }, "-3 st"],
    [shot(null), { soundBpm: 0, targetBpm: 120, semitones: 4 }, "+4 st"],
    [shot("C"), { soundBpm: 0, targetBpm: 120, semitones: 0 }, ""],
  ])("%j with %j is %j", (sound, options, label) => expect(changeLabel(sound, options)).toBe(label));
});

describe("player decisions", () => {
  it("a host reading replaces the old one only on a change that matters", () => {
    const a = host(120);
    expect(hostChanged(a, host(120.009))).toBe(false);
    expect(hostChanged(a, host(120.01))).toBe(true);
    expect(hostChanged(a, { ...a, playing: true })).toBe(true);
    expect(hostChanged(a, { ...a, standalone: true })).toBe(true);
    expect(hostChanged(a, { ...a, valid: false })).toBe(true);
  });

  const state = (s: Partial<{ id: string; playing: boolean; loading: boolean; position: number; length: number }>) => ({ id: "1", playing: false, loading: false, position: 0, length: 4, bpm: 0, ...s });
  it.each([
    ["played out", state({ playing: true, position: 3.7 }), state({}), true],
    ["stopped with no id", state({ playing: true, position: 3.9 }), state({ id: "" }), true],
    ["stopped early", state({ playing: true, position: 3.6 }), state({}), false],
    ["another sound", state({ playing: true, position: 3.9 }), state({ id: "2" }), false],
    ["loading the next", state({ playing: true, position: 3.9 }), state({ loading: true }), false],
    ["no length", state({ playing: true, length: 0 }), state({}), false],
    ["was not playing", state({ position: 3.9 }), state({}), false],
  ])("autoplay after %s: %s", (_name, before, after, expected) => expect(playedToEnd(before, after)).toBe(expected));

  it("previous and next stay inside the list; a sound outside it starts at either end", () => {
    const ids = ["a", "b", "c"];
    expect(neighbourIndex(ids, "b", 1)).toBe(2);
    expect(neighbourIndex(ids, "c", 1)).toBe(2);
    expect(neighbourIndex(ids, "a", -1)).toBe(0);
    expect(neighbourIndex(ids, "x", 1)).toBe(0);
    expect(neighbourIndex(ids, null, -1)).toBe(2);
    expect(neighbourIndex([], "a", 1)).toBe(-1);
  });

  it("formats player and edit times by the sound's length", () => {
    expect([playerTime(3.26, 9.9), playerTime(75.6, 80), playerTime(5, 10)]).toEqual(["3.3s", "1:15", "0:05"]);
    expect([editTime(3.256), editTime(59.999), editTime(61.2)]).toEqual(["3.26s", "60.00s", "1:01"]);
  });
});

describe("edit settings", () => {
  const sound = { duration: 8, bpm: 90, loop: true };
  it("keeps start and end at least 0.01 s apart inside the sound", () => {
    let s = defaultEdit(sound);
    s = withStart(s, 9, 8);
    expect(s.start).toBeCloseTo(7.99);
    s = withEnd(s, 1, 8);
    expect(s.end).toBeCloseTo(8);
    s = withStart(withEnd(defaultEdit(sound), 2, 8), -1, 8);
    expect([s.start, s.end]).toEqual([0, 2]);
    expect(defaultEdit({ duration: 0 }).end).toBe(0.01);
  });

  it("builds the render options and label", () => {
    const s = { ...defaultEdit(sound), start: 0.5, end: 7.9995, pitch: -3, fadeInMs: 250, fadeOutMs: 1000, reverse: true, normalise: true, matchTempo: true };
    expect(renderOptions(s, sound, 124.5)).toEqual({ start: 0.5, end: 0, reverse: true, semitones: -3, soundBpm: 90, targetBpm: 124.5, fadeIn: 0.25, fadeOut: 1, normalize: true });
    expect(editLabel(s, sound, 124.5)).toBe("125 BPM -3 st rev cut");
    expect(editLabel(defaultEdit(sound), sound, 120)).toBe("edit");
    expect(editLabel({ ...defaultEdit(sound), end: 7.5, pitch: 2 }, sound, 120)).toBe("+2 st cut");
    expect(renderOptions({ ...defaultEdit(sound), end: 7.5 }, sound, 120)).toMatchObject({ end: 7.5, soundBpm: 0, targetBpm: 0 });
  });

  it("offers tempo matching only for a loop whose BPM differs from the project's", () => {
    expect(canMatchTempo(sound, 120)).toBe(true);
    expect(canMatchTempo(sound, 90.005)).toBe(false);
    expect(canMatchTempo({ loop: false, bpm: 90 }, 120)).toBe(false);
    expect(projectTempo(host(127.456), 100)).toBe(127.46);
    expect(projectTempo(host(0), 100)).toBe(100);
  });
});

describe("waveform", () => {
  it("decodes Base64 peaks and treats other text as none", () => {
    expect([...decodePeaks(btoa("\x00\x80\xff"))]).toEqual([0, 128, 255]);
    expect(decodePeaks("not base64!!").length).toBe(0);
  });

  it("a library entry without peaks shows the waveform last decoded for its sound, if any", () => {
    expect(peaksOf("w1", "").length).toBe(0);
    expect([...peaksOf("w1", btoa("\x10\x20"))]).toEqual([16, 32]);
    expect([...peaksOf("w1", "")]).toEqual([16, 32]);
    expect(peaksOf("w2", "").length).toBe(0);
  });

  it("scales bars to the largest peak, at least 1 px, one every 3 px", () => {
    const h = barHeights(Uint8Array.from([0, 50, 100]), 9, 42);
    expect([...h]).toEqual([1, 20, 40]);
    expect(barHeights(Uint8Array.from([0, 0]), 2, 30).length).toBe(1);
    expect([...barHeights(Uint8Array.from([0, 0]), 6, 30)]).toEqual([1, 1]);
    // 2 000 peaks on 300 px: bar i takes peak floor(i / 100 × 2000)
    const many = Uint8Array.from({ length: 2000 }, (_, i) => (i === 1980 ? 200 : i % 100));
    const bars = barHeights(many, 300, 34);
    expect(bars.length).toBe(100);
    expect(bars[99]).toBe(32);
  });
});

describe("detail panel texts", async () => {
  const { dragHint, formatFacts } = await import("../../src/features/player/DetailPanel");
  it.each([
    ["120 BPM Bm", false, true, "Drag into your DAW at 120 BPM Bm"],
    ["", false, false, "Drag into your DAW (downloads first)"],
    ["", false, true, null],
    ["", true, false, null],
  ])("drag hint for label %j, downloaded %s, automatic download %s", (label, downloaded, auto, hint) => expect(dragHint(label, downloaded, auto)).toBe(hint));

  it("joins format, rate and channels", () => {
    expect(formatFacts({ format: "wav", sampleRate: 44100, channels: 2 })).toBe("WAV · 44.1 kHz · Stereo");
    expect(formatFacts({ format: "flac", sampleRate: 48000, channels: 1 })).toBe("FLAC · 48.0 kHz · Mono");
    expect(formatFacts({ format: "", sampleRate: 0, channels: 0 })).toBe("");
  });
});
