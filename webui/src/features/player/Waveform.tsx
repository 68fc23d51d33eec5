// A seekable waveform canvas. Progress arrives as a signal and is drawn without
// a render of the component, so 30 updates a second cost one small redraw each.
import { effect, useComputed, type ReadonlySignal } from "@preact/signals";
import { useContext, useEffect, useRef } from "preact/hooks";
import { MainContext } from "../../shared/main";
import { drawWaveform, peaksOf, waveColours } from "./waveform";

export interface WaveformProps {
  id: string;
  peaks: string;
  height: number;
  progress: ReadonlySignal<number>;
  /** A click at a fraction (0..1) of the width; none: not seekable. */
  onSeek?: (fraction: number) => void;
  label?: string;
}

/** Arrow keys move a seekable waveform by this share of the sound. */
export const SEEK_STEP = 0.05;

export function Waveform({ id, peaks, height, progress, onSeek, label = "Waveform" }: WaveformProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  // The theme's colours are read when it changes (the page's theme attribute is set before this renders).
  const store = useContext(MainContext)?.store;
  const theme = useComputed(() => store?.slices.prefs.value.theme ?? "dark").value;
  const onSeekRef = useRef(onSeek);
  onSeekRef.current = onSeek;
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const data = peaksOf(id, peaks);
    const colours = waveColours(el);
    let width = 0;
    const draw = () => {
      const at = progress.peek();
      if (onSeekRef.current) {
        el.setAttribute("aria-valuenow", String(Math.round(at * 100)));
        el.setAttribute("aria-valuetext", `${Math.round(at * 100)}%`);
      }
      if (width > 0) drawWaveform(ctx, data, width, height, devicePixelRatio || 1, at, colours);
    };
    const resize = () => {
      width = el.clientWidth;
      const ratio = devicePixelRatio || 1;
      el.width = Math.round(width * ratio);
      el.height = Math.round(height * ratio);
      draw();
    };
    const sizes = new ResizeObserver(resize);
    sizes.observe(el);
    resize();
    const stopDrawing = effect(() => {
      progress.value;
      draw();
    });
    return () => {
      sizes.disconnect();
      stopDrawing();
    };
  }, [id, peaks, height, progress, theme]);
  return (
    <canvas
      ref={canvas}
      class={onSeek ? "waveform seekable" : "waveform"}
      style={{ height: `${height}px` }}
      role={onSeek ? "slider" : "img"}
      tabIndex={onSeek ? 0 : undefined}
      aria-label={label}
      aria-valuemin={onSeek ? 0 : undefined}
      aria-valuemax={onSeek ? 100 : undefined}
      aria-valuenow={onSeek ? Math.round(progress.peek() * 100) : undefined}
      onKeyDown={
        onSeek &&
        ((e) => {
          const at = progress.peek();
          const to =
            e.key === "ArrowRight" || e.key === "ArrowUp" ? at + SEEK_STEP
            : e.key === "ArrowLeft" || e.key === "ArrowDown" ? at - SEEK_STEP
            : e.key === "Home" ? 0
            : e.key === "End" ? 1 - SEEK_STEP
            : null;
          if (to === null) return;
          e.preventDefault();
          onSeek(Math.min(0.999, Math.max(0, to)));
        })
      }
      onClick={
        onSeek &&
        ((e) => {
          const box = (e.currentTarget as HTMLCanvasElement).getBoundingClientRect();
          if (box.width > 0) onSeek(Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
        })
      }
    />
  );
}
