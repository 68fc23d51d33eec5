// The piano roll of a MIDI file: which notes and beats it shows, and drawing it
// on a canvas in the page's colours.
import type { MidiNote } from "../../catalog/records";
import { isBlackKey } from "../../shared/noteNames";

export const ROLL_HEIGHT = 160;
export const ROLL_MIN_WIDTH = 200;
export const KEY_STRIP = 28;
const SAMPLED_NOTES = 2000;
const MIN_ROWS = 12;
const BAR_BEATS = 4;

export interface RollRange {
  low: number;
  high: number;
  beats: number;
}

/** Rows from 2 below the lowest to 2 above the highest note (at least 12), time in whole bars. */
export function rollRange(notes: readonly MidiNote[], ppq: number, file?: { lowNote: number; highNote: number }): RollRange {
  let low = 127;
  let high = 0;
  for (let i = 0; i < Math.min(notes.length, SAMPLED_NOTES); i++) {
    low = Math.min(low, notes[i][2]);
    high = Math.max(high, notes[i][2]);
  }
  if (file && file.highNote > 0) {
    low = Math.min(low, file.lowNote);
    high = Math.max(high, file.highNote);
  }
  if (high < low) [low, high] = [60, 60];
  low = Math.max(0, low - 2);
  high = Math.min(127, high + 2);
  if (high - low + 1 < MIN_ROWS) {
    high = Math.min(127, low + MIN_ROWS - 1);
    low = Math.max(0, high - MIN_ROWS + 1);
  }
  let end = 0;
  for (const [start, length] of notes) end = Math.max(end, start + length);
  const beats = Math.max(BAR_BEATS, Math.ceil(end / Math.max(1, ppq) / BAR_BEATS) * BAR_BEATS);
  return { low, high, beats };
}

export const ROLL_COLOURS = {
  "--roll-black": "rgba(255,255,255,0.03)",
  "--roll-key-black": "#2a2f38",
  "--roll-key-white": "#d9dce1",
  "--roll-bar": "rgba(255,255,255,0.14)",
  "--roll-beat": "rgba(255,255,255,0.05)",
  "--accent": "#8f74ff",
  "--text": "#fff",
} as const;
export type RollColours = Record<keyof typeof ROLL_COLOURS, string>;

export function rollColours(style: Pick<CSSStyleDeclaration, "getPropertyValue">): RollColours {
  const out = {} as RollColours;
  for (const [name, fallback] of Object.entries(ROLL_COLOURS)) out[name as keyof RollColours] = style.getPropertyValue(name).trim() || fallback;
  return out;
}

export interface RollPicture {
  notes: readonly MidiNote[];
  ppq: number;
  range: RollRange;
  /** The playhead's beat, or null for none. */
  beat: number | null;
}

export function drawRoll(ctx: CanvasRenderingContext2D, width: number, height: number, picture: RollPicture, colours: RollColours): void {
  const { notes, ppq, range, beat } = picture;
  const rows = range.high - range.low + 1;
  const rowHeight = height / rows;
  const gridWidth = width - KEY_STRIP;
  const beatWidth = gridWidth / range.beats;
  ctx.clearRect(0, 0, width, height);
  for (let n = range.low; n <= range.high; n++) {
    const y = (range.high - n) * rowHeight;
    const black = isBlackKey(n);
    ctx.fillStyle = black ? colours["--roll-key-black"] : colours["--roll-key-white"];
    // A hairline between keys keeps neighbouring white keys apart.
    ctx.fillRect(0, y, KEY_STRIP, Math.max(1, rowHeight - 0.5));
    if (black) {
      ctx.fillStyle = colours["--roll-black"];
      ctx.fillRect(KEY_STRIP, y, gridWidth, rowHeight);
    }
  }
  for (let b = 0; b <= range.beats; b++) {
    ctx.fillStyle = b % BAR_BEATS === 0 ? colours["--roll-bar"] : colours["--roll-beat"];
    ctx.fillRect(Math.min(width - 1, KEY_STRIP + b * beatWidth), 0, 1, height);
  }
  ctx.fillStyle = colours["--accent"];
  const tickWidth = beatWidth / Math.max(1, ppq);
  for (const [start, length, note, velocity] of notes) {
    if (note < range.low || note > range.high) continue;
    ctx.globalAlpha = 0.45 + (velocity / 127) * 0.55;
    ctx.fillRect(KEY_STRIP + start * tickWidth, (range.high - note) * rowHeight, Math.max(2, length * tickWidth), Math.max(1, rowHeight - 1));
  }
  ctx.globalAlpha = 1;
  if (beat !== null) {
    ctx.fillStyle = colours["--text"];
    ctx.fillRect(KEY_STRIP + (beat % range.beats) * beatWidth, 0, 1.5, height);
  }
}
