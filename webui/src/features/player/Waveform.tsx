// A seekable waveform canvas. Progress arrives as a signal and is drawn without
// a render of the component, so 30 updates a second cost one small redraw each.
import { effect, type ReadonlySignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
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

export function Waveform({ id, peaks, height, progress, onSeek, label = "Waveform" }: WaveformProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const data = peaksOf(id, peaks);
    const colours = waveColours(el);
    let width = 0;
    const draw = () => {
      if (width > 0) drawWaveform(ctx, data, width, height, devicePixelRatio || 1, progress.peek(), colours);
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
  }, [id, peaks, height, progress]);
  return (
    <canvas
      ref={canvas}
      class={onSeek ? "waveform seekable" : "waveform"}
      style={{ height: `${height}px` }}
      role={onSeek ? "slider" : "img"}
      aria-label={label}
      aria-valuemin={onSeek ? 0 : undefined}
      aria-valuemax={onSeek ? 1 : undefined}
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
