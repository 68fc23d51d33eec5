// Note names. The Keys & Kit page counts octaves from -2 (note 60 is "C3"), as
// many keyboard instruments label them; the MIDI pages count from -1 ("C4").
const NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

const named = (note: number, first: number) => `${NAMES[((note % 12) + 12) % 12]}${Math.floor(note / 12) + first}`;

export const keysNoteName = (note: number): string => named(note, -2);
export const midiNoteName = (note: number): string => named(note, -1);
export const isBlackKey = (note: number): boolean => NAMES[((note % 12) + 12) % 12].length > 1;
