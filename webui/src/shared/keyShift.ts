// The shift that moves a sound (or MIDI file) from its own key into the project
// key, as previews and MIDI playback apply it when "Match key" is on.
const SHARPS = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const KEY = /^([A-G])([#b]?)(m?)$/;

/** The pitch class of a key's major (a minor key counts as its relative major); null for no key name. */
export function majorPitchClass(key: string): number | null {
  const m = KEY.exec(key);
  if (!m) return null;
  let name = m[1] + (m[2] === "#" ? "#" : "");
  // A flat is the sharp of the note below; "Cb" or "Fb" become names no key has.
  if (m[2] === "b") name = `${"GABCDEF"["ABCDEFG".indexOf(m[1])]}#`;
  const pc = SHARPS.indexOf(name);
  if (pc < 0) return null;
  return m[3] === "m" ? (pc + 3) % 12 : pc;
}

/** Semitones from one key to the other in -5..6; 0 when either is not a key name. */
export function keyShift(from: string, to: string): number {
  const a = majorPitchClass(from);
  const b = majorPitchClass(to);
  if (a === null || b === null) return 0;
  const up = (((b - a) % 12) + 12) % 12;
  return up > 6 ? up - 12 : up;
}
