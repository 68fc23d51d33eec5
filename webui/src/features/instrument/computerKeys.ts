// The computer keyboard as an instrument: which key plays which note in each
// mode, and the octave shift of the Keys mode.
import type { SamplerMode } from "../../bridge/client";

/** Keys mode: a w s e d f … play 60, 61, 62 … (plus the octave shift). */
export const KEYS_LETTERS = "awsedftgyhujkolp";
/** Kit mode: pads 1 to 16 from the bottom row of the keyboard up. */
export const PAD_KEYS = "zxcvasdfqwer1234";
export const PAD_FIRST_NOTE = 36;
export const PAD_COUNT = 16;
export const OCTAVE_MIN = -3;
export const OCTAVE_MAX = 3;

export type KeyAction = { kind: "note"; note: number } | { kind: "octave"; delta: -1 | 1 } | null;

export function computerKeyAction(mode: SamplerMode, key: string, octave: number): KeyAction {
  if (key.length !== 1) return null;
  const k = key.toLowerCase();
  if (mode === "keys") {
    if (k === "z") return { kind: "octave", delta: -1 };
    if (k === "x") return { kind: "octave", delta: 1 };
    const i = KEYS_LETTERS.indexOf(k);
    return i < 0 ? null : { kind: "note", note: 60 + 12 * octave + i };
  }
  if (mode === "kit") {
    const i = PAD_KEYS.indexOf(k);
    return i < 0 ? null : { kind: "note", note: PAD_FIRST_NOTE + i };
  }
  return null;
}

export const shiftOctave = (octave: number, delta: number): number =>
  Math.min(OCTAVE_MAX, Math.max(OCTAVE_MIN, octave + delta));

/** The first note of the 36-key piano. */
export const pianoStart = (octave: number): number => 48 + 12 * octave;
export const PIANO_KEYS = 36;

/** The computer key printed on a pad (0-based index). */
export const padKey = (index: number): string => PAD_KEYS[index].toUpperCase();
