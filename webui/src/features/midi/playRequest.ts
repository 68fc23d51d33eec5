// What `playMidi` is given for a MIDI file: its notes moved into the project key
// and pitch, the tempo, the loop switch and whether to follow the host.
import type { HostInfo } from "../../hostInfo";
import type { MidiFile, MidiNote } from "../../catalog/records";
import type { PlayPrefs } from "../../userdata/document";
import { keyShift } from "../../shared/keyShift";

export const FALLBACK_TEMPO = 120;

export interface NotesAnswer {
  ppq: number;
  bpm: number | null;
  notes: MidiNote[];
}

export interface MidiPlayRequest {
  /** The notes document: { ppq, notes: [start, length, note, velocity][] } as JSON text. */
  notes: string;
  bpm: number;
  loop: boolean;
  followHost: boolean;
  semitones: number;
}

type Prefs = Pick<PlayPrefs, "sync" | "bpm" | "key" | "matchKey" | "pitch">;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function midiSemitones(fileKey: string | null, prefs: Prefs): number {
  const shift = prefs.matchKey && prefs.key ? keyShift(fileKey ?? "", prefs.key) : 0;
  return clamp(shift + prefs.pitch, -24, 24);
}

/** The host's tempo (to 0.01) when it reports one, else the project tempo preference. */
export const projectTempo = (prefs: Prefs, host: HostInfo): number =>
  host.valid && host.bpm > 0 ? Math.round(host.bpm * 100) / 100 : prefs.bpm;

export const fileTempo = (file: Pick<MidiFile, "bpm">, answer: Pick<NotesAnswer, "bpm">): number => file.bpm ?? answer.bpm ?? FALLBACK_TEMPO;

export function buildPlayRequest(file: Pick<MidiFile, "bpm" | "key">, answer: NotesAnswer, prefs: Prefs, host: HostInfo, loop: boolean): MidiPlayRequest {
  const semitones = midiSemitones(file.key, prefs);
  const notes =
    semitones === 0 ? answer.notes : answer.notes.map(([start, length, note, velocity]): MidiNote => [start, length, clamp(note + semitones, 0, 127), velocity]);
  return {
    notes: JSON.stringify({ ppq: answer.ppq, notes }),
    bpm: prefs.sync ? projectTempo(prefs, host) : fileTempo(file, answer),
    loop,
    followHost: prefs.sync && host.valid,
    semitones,
  };
}
