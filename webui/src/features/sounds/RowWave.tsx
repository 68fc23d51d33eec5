// A row's waveform: a fixed-size canvas drawn when the row shows another sound.
// Only the current sound's row follows the preview's progress; rows are
// recycled while scrolling, so drawing stays free of layout and style reads.
import { effect, type ReadonlySignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { drawWaveform, peaksOf, waveColours, type WaveColours } from "../player/waveform";

export const ROW_WAVE_WIDTH = 120;
export const ROW_WAVE_HEIGHT = 24;

/** The waveform colours of a theme, read from the page once it shows that theme. */
const coloursByTheme = new Map<string, WaveColours>();
function themeColours(theme: string): WaveColours {
  const root = document.documentElement;
  let colours = coloursByTheme.get(theme);
  if (!colours) coloursByTheme.set(theme, (colours = waveColours(root)));
  return colours;
}

interface RowWaveProps {
  id: string;
  peaks: string;
  progress: ReadonlySignal<number> | null;
  /** The page's theme: a change draws the waveform again in its colours. */
  theme: string;
}

export function RowWave({ id, peaks, progress, theme }: RowWaveProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const ratio = devicePixelRatio || 1;
    const [width, height] = [Math.round(ROW_WAVE_WIDTH * ratio), Math.round(ROW_WAVE_HEIGHT * ratio)];
    if (el.width !== width) el.width = width;
    if (el.height !== height) el.height = height;
    const data = peaksOf(id, peaks);
    const colours = themeColours(theme);
    const draw = (at: number) => drawWaveform(ctx, data, ROW_WAVE_WIDTH, ROW_WAVE_HEIGHT, ratio, at, colours);
    if (!progress) return draw(0);
    return effect(() => draw(progress.value));
  }, [id, peaks, progress, theme]);
  return <canvas ref={canvas} class="row-wave" width={ROW_WAVE_WIDTH} height={ROW_WAVE_HEIGHT} aria-hidden="true" />;
}
