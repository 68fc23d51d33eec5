// A MIDI file's shape drawn as a 96 × 28 thumbnail of rounded bars.
import { useEffect, useRef } from "preact/hooks";
import { decodeShape, shapeBars, SHAPE_HEIGHT, SHAPE_WIDTH } from "./shape";

export function ShapeThumb({ shape }: { shape: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = SHAPE_WIDTH * ratio;
    el.height = SHAPE_HEIGHT * ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, SHAPE_WIDTH, SHAPE_HEIGHT);
    ctx.fillStyle = getComputedStyle(el).getPropertyValue("--accent").trim() || "#8f74ff";
    for (const bar of shapeBars(decodeShape(shape))) {
      ctx.beginPath();
      if (ctx.roundRect) ctx.roundRect(bar.x, bar.y, bar.width, bar.height, Math.min(1, bar.width / 2));
      else ctx.rect(bar.x, bar.y, bar.width, bar.height);
      ctx.fill();
    }
  }, [shape]);
  return <canvas ref={canvas} class="shape-thumb" style={{ width: `${SHAPE_WIDTH}px`, height: `${SHAPE_HEIGHT}px` }} aria-hidden="true" />;
}
