// The roll canvas: 160 px high, as wide as its panel (at least 200 px), drawn
// again when the notes, the width or the playhead change.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { MidiNote } from "../../catalog/records";
import { drawRoll, rollColours, rollRange, ROLL_HEIGHT, ROLL_MIN_WIDTH } from "./roll";

export function PianoRoll(props: { notes: readonly MidiNote[]; ppq: number; file: { lowNote: number; highNote: number }; beat: number | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(0);
  const range = useMemo(() => rollRange(props.notes, props.ppq, props.file), [props.notes, props.ppq, props.file]);

  useEffect(() => {
    // The canvas sits alone in its box, so the box's width is the panel's inner width.
    const panel = canvas.current?.parentElement;
    if (!panel) return;
    const measure = () => setWidth(Math.max(ROLL_MIN_WIDTH, Math.floor(panel.clientWidth)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(panel);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx || width === 0) return;
    const ratio = window.devicePixelRatio || 1;
    el.width = Math.round(width * ratio);
    el.height = Math.round(ROLL_HEIGHT * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    // Each drawing is timed on the page's performance timeline.
    const start = performance.now();
    drawRoll(ctx, width, ROLL_HEIGHT, { notes: props.notes, ppq: props.ppq, range, beat: props.beat }, rollColours(getComputedStyle(el)));
    try {
      performance.measure("tallowmere-roll", { start, end: performance.now(), detail: props.notes.length });
    } catch {
      // an engine without measures by time stamps
    }
  }, [props.notes, range, props.beat, width]);

  return (
    <div class="roll-box">
      <canvas ref={canvas} class="piano-roll" style={{ width: width ? `${width}px` : "100%", height: `${ROLL_HEIGHT}px` }} aria-label="Piano roll" role="img" />
    </div>
  );
}
