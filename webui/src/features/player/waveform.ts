// Waveforms from the catalog's peaks: Base64 text, one byte (0..255) per peak,
// drawn as 2 px bars every 3 px, played part in its own colour.

/** The peaks of a text; empty when it is not Base64. */
export function decodePeaks(peaksText: string): Uint8Array {
  if (!peaksText) return new Uint8Array(0);
  let raw: string;
  try {
    raw = atob(peaksText);
  } catch {
    return new Uint8Array(0);
  }
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export const PEAKS_MEMORY_LIMIT = 5000;
const memory = new Map<string, Uint8Array>();

/** The last peaks decoded for each sound: library entries are kept without
 *  peaks, so a downloaded sound met in a catalog list before still shows its waveform. */
const lastOf = new Map<string, Uint8Array>();

/** Decoded peaks kept per sound and text length; the memory starts over when full. */
export function peaksOf(id: string, peaksText: string): Uint8Array {
  if (peaksText === "") return lastOf.get(id) ?? new Uint8Array(0);
  const key = `${id}:${peaksText.length}`;
  let peaks = memory.get(key);
  if (!peaks) {
    if (memory.size >= PEAKS_MEMORY_LIMIT) {
      memory.clear();
      lastOf.clear();
    }
    peaks = decodePeaks(peaksText);
    memory.set(key, peaks);
  }
  if (peaks.length > 0) lastOf.set(id, peaks);
  return peaks;
}

/** Bar heights in CSS pixels for a waveform of that size. */
export function barHeights(peaks: Uint8Array, width: number, height: number): Float32Array {
  const bars = Math.max(1, Math.floor(width / 3));
  const out = new Float32Array(bars);
  let largest = 1;
  for (let i = 0; i < peaks.length; i++) if (peaks[i] > largest) largest = peaks[i];
  for (let i = 0; i < bars; i++) {
    const value = peaks[Math.floor((i / bars) * peaks.length)] / largest;
    out[i] = Math.max(1, value * (height - 2));
  }
  return out;
}

export interface WaveColours {
  wave: string;
  played: string;
}

export function waveColours(el: Element): WaveColours {
  const style = getComputedStyle(el);
  return {
    wave: style.getPropertyValue("--wave").trim() || "#5b6270",
    played: style.getPropertyValue("--wave-played").trim() || "#a48bff",
  };
}

type Canvas2D = Pick<CanvasRenderingContext2D, "clearRect" | "fillRect" | "setTransform" | "fillStyle" | "globalAlpha">;

/** Draws into a context already sized to width × height CSS pixels at the given pixel ratio. */
export function drawWaveform(ctx: Canvas2D, peaks: Uint8Array, width: number, height: number, ratio: number, progress: number, colours: WaveColours): void {
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  if (peaks.length === 0) {
    ctx.globalAlpha = 0.5;
    ctx.fillStyle = colours.wave;
    ctx.fillRect(0, Math.floor(height / 2), width, 1);
    ctx.globalAlpha = 1;
    return;
  }
  const heights = barHeights(peaks, width, height);
  const playedUpTo = progress * width;
  // Two passes, one colour each, so the fill style changes once.
  for (const played of [true, false]) {
    ctx.fillStyle = played ? colours.played : colours.wave;
    for (let i = 0; i < heights.length; i++) {
      const x = i * 3;
      if (x < playedUpTo !== played) continue;
      ctx.fillRect(x, (height - heights[i]) / 2, 2, heights[i]);
    }
  }
}
