// Musical keys as the catalog names them: twelve sharp names, each major or
// minor. Flats are read as the sharp of the note below ("Db" is "C#"), so "Cb"
// and "Fb" (which would be "B#" and "E#") are not keys.
export const NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"] as const;

const LETTERS = "CDEFGAB";
const KEY_NAME = /^([A-G])(#|b)?(m)?$/;

export interface Key {
  /** 0 for C … 11 for B. */
  note: number;
  minor: boolean;
}

export function parseKey(name: string | null | undefined): Key | null {
  const m = KEY_NAME.exec(name ?? "");
  if (!m) return null;
  let sharp = m[1];
  if (m[2] === "#") sharp += "#";
  if (m[2] === "b") sharp = LETTERS[(LETTERS.indexOf(m[1]) + 6) % 7] + "#";
  const note = (NOTE_NAMES as readonly string[]).indexOf(sharp);
  return note < 0 ? null : { note, minor: m[3] === "m" };
}

const majorClass = (key: Key) => (key.minor ? key.note + 3 : key.note) % 12;

/** Semitones that move a sound in one key into another, in -5..6; 0 when either is not a key. */
export function keyShift(soundKey: string | null | undefined, projectKey: string | null | undefined): number {
  const from = parseKey(soundKey);
  const to = parseKey(projectKey);
  if (!from || !to) return 0;
  const shift = (((majorClass(to) - majorClass(from)) % 12) + 12) % 12;
  return shift > 6 ? shift - 12 : shift;
}

/** The key a sound lands in after a shift, keeping major or minor; null when it has no key. */
export function shiftedKey(name: string | null | undefined, semitones: number): string | null {
  const key = parseKey(name);
  if (!key) return null;
  const note = (((key.note + semitones) % 12) + 12) % 12;
  return NOTE_NAMES[note] + (key.minor ? "m" : "");
}

/** The project keys offered: each major key followed by its minor. */
export const PROJECT_KEYS: readonly string[] = NOTE_NAMES.flatMap((n) => [n, `${n}m`]);
