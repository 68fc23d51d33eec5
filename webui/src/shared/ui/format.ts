// Display formats shared by every view: counts, durations, sizes, ages, and the
// colour a pack without its own colour is drawn in.
import type { Pack } from "../../catalog/records";

const grouping = new Intl.NumberFormat("en-US");

/** "1 sound", "1,204 sounds"; `plural` defaults to the noun and an "s". */
export function count(n: number, noun: string, plural = noun + "s"): string {
  return `${grouping.format(n)} ${n === 1 ? noun : plural}`;
}

export function duration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return "–";
  if (seconds < 10) return `${seconds.toFixed(1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

const UNITS = ["B", "KB", "MB", "GB"];

function scaled(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = unit > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit]}`;
}

export const size = (bytes: number): string => (bytes > 0 ? scaled(bytes) : "–");
/** Product file sizes: nothing at all when unknown. */
export const productSize = (bytes: number): string => (bytes > 0 ? scaled(bytes) : "");

export function packCounts(pack: Pick<Pack, "loopCount" | "oneShotCount" | "midiCount">): string {
  const parts: string[] = [];
  if (pack.loopCount > 0) parts.push(count(pack.loopCount, "loop"));
  if (pack.oneShotCount > 0) parts.push(count(pack.oneShotCount, "one-shot"));
  if (pack.midiCount > 0) parts.push(`${grouping.format(pack.midiCount)} MIDI`);
  return parts.join(" · ");
}

/** The counts on home cards: loops and one-shots, or the sound count when both are 0. */
export function shortCounts(pack: Pick<Pack, "loopCount" | "oneShotCount" | "sampleCount">): string {
  const parts: string[] = [];
  if (pack.loopCount > 0) parts.push(count(pack.loopCount, "loop"));
  if (pack.oneShotCount > 0) parts.push(count(pack.oneShotCount, "one-shot"));
  return parts.length ? parts.join(" · ") : count(pack.sampleCount, "sound");
}

const HOUR_MS = 3_600_000;

export function age(at: number, now: number): string {
  const ms = now - at;
  if (ms < HOUR_MS) return "just now";
  if (ms < 24 * HOUR_MS) return `${Math.floor(ms / HOUR_MS)} h ago`;
  return `${Math.floor(ms / (24 * HOUR_MS))} d ago`;
}

export function nameHue(name: string): number {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (hash * 31 + name.charCodeAt(i)) | 0;
  return Math.abs(hash) % 360;
}

export const nameColour = (name: string): string => `hsl(${nameHue(name)} 55% 42%)`;

export function coverGradient(name: string): string {
  const hue = nameHue(name);
  return `linear-gradient(135deg, hsl(${hue} 65% 48%), hsl(${(hue + 50) % 360} 60% 26%))`;
}

export function initials(name: string): string {
  return name
    .split(/[\s_-]+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0].toUpperCase())
    .join("");
}
