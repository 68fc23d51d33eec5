import { describe, expect, it, vi } from "vitest";
import { keysNoteName, midiNoteName } from "../../src/shared/noteNames";
import { keyShift } from "../../src/shared/keyShift";
import { computerKeyAction, shiftOctave, pianoStart } from "../../src/features/instrument/computerKeys";
import { createHeldNotes } from "../../src/features/instrument/heldNotes";

describe("note names", () => {
  it.each([
    [60, "C3", "C4"],
    [61, "C#3", "C#4"],
    [0, "C-2", "C-1"],
    [11, "B-2", "B-1"],
    [36, "C1", "C2"],
    [51, "D#2", "D#3"],
    [127, "G8", "G9"],
  ])("note %i is %s on the keys and %s on MIDI pages", (note, keys, midi) => {
    expect(keysNoteName(note)).toBe(keys);
    expect(midiNoteName(note)).toBe(midi);
  });
});

describe("key shift into the project key", () => {
  it.each([
    ["Am", "C", 0],
    ["D", "C", -2],
    ["F#", "C", 6],
    ["G", "C", 5],
    ["Bb", "C", 2],
    ["Db", "C#", 0],
    ["Cb", "C", 0],
    ["E#", "C", 0],
    ["H", "C", 0],
    ["", "C", 0],
    ["C", "Am", 0],
  ])("%s to %s is %i", (from, to, shift) => expect(keyShift(from, to)).toBe(shift));
});

describe("computer keys", () => {
  it.each([
    ["keys", "a", 0, { kind: "note", note: 60 }],
    ["keys", "k", 1, { kind: "note", note: 84 }],
    ["keys", "p", 0, { kind: "note", note: 75 }],
    ["keys", "A", -3, { kind: "note", note: 24 }],
    ["keys", "z", 1, { kind: "octave", delta: -1 }],
    ["keys", "x", 0, { kind: "octave", delta: 1 }],
    ["keys", "1", 0, null],
    ["kit", "z", 2, { kind: "note", note: 36 }],
    ["kit", "1", 0, { kind: "note", note: 48 }],
    ["kit", "4", 0, { kind: "note", note: 51 }],
    ["kit", "k", 0, null],
    ["off", "a", 0, null],
    ["keys", "Enter", 0, null],
  ] as const)("%s mode: %s at octave %i", (mode, key, octave, action) => {
    expect(computerKeyAction(mode, key, octave)).toEqual(action);
  });

  it("keeps the octave shift within -3..3 and moves the piano with it", () => {
    expect(shiftOctave(3, 1)).toBe(3);
    expect(shiftOctave(-3, -1)).toBe(-3);
    expect(shiftOctave(0, 1)).toBe(1);
    expect([pianoStart(-3), pianoStart(0), pianoStart(3)]).toEqual([12, 48, 84]);
  });
});

describe("held notes", () => {
  it("switches a note on and off once however many hold it, and a key lets go of its own note after an octave change", async () => {
    const send = vi.fn();
    const held = createHeldNotes(send);
    held.press("key:KeyA", 60);
    held.press("ptr:1", 60);
    await new Promise((r) => setTimeout(r, 1));
    expect([...held.held.value]).toEqual([60]);
    held.press("key:KeyA", 60); // a second press of the same holder is not a new note
    held.release("ptr:1");
    expect(send.mock.calls).toEqual([[60, 0.9, true]]);
    held.release("key:KeyA");
    expect(send.mock.calls).toEqual([[60, 0.9, true], [60, 0.9, false]]);
    await new Promise((r) => setTimeout(r, 1));
    expect(held.held.value.size).toBe(0);
  });

  it("lets go of everything on blur, and silences with velocity 0 on leaving", () => {
    const send = vi.fn();
    const held = createHeldNotes(send);
    held.press("a", 60);
    held.press("b", 62);
    held.releaseAll();
    held.press("c", 64);
    held.silence();
    expect(send.mock.calls).toEqual([
      [60, 0.9, true], [62, 0.9, true], [60, 0.9, false], [62, 0.9, false], [64, 0.9, true], [64, 0, false],
    ]);
  });
});
