// A row of cards that scrolls sideways, with arrow buttons that move by 85% of
// the visible width and are off within 2 px of either end.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export function RowScroller({ children, class: extra = "" }: { children: ComponentChildren; class?: string }) {
  const row = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ left: true, right: true });
  // Hidden (a view kept drawn while another shows) measures nothing, and an
  // unchanged answer re-renders nothing: home shows again without work.
  const measure = useCallback(() => {
    const el = row.current;
    if (!el || el.clientWidth === 0) return;
    const left = el.scrollLeft <= 2;
    const right = el.scrollLeft + el.clientWidth >= el.scrollWidth - 2;
    setEnds((old) => (old.left === left && old.right === right ? old : { left, right }));
  }, []);
  useEffect(() => {
    const el = row.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(measure);
    seen.observe(el);
    return () => seen.disconnect();
  }, []);
  // New cards change the scroll width without resizing the row: measured in
  // the next frame, when layout is done anyway.
  useEffect(() => {
    const frame = requestAnimationFrame(measure);
    return () => cancelAnimationFrame(frame);
  }, [children]);
  const by = (sign: number) => row.current?.scrollBy({ left: sign * 0.85 * row.current.clientWidth, behavior: "smooth" });
  return (
    <div class="row-scroller">
      <button class="icon scroll-arrow" aria-label="Scroll left" title="Scroll left" disabled={ends.left} onClick={() => by(-1)}>
        ‹
      </button>
      <div class={`row ${extra}`} ref={row} onScroll={measure}>
        {children}
      </div>
      <button class="icon scroll-arrow" aria-label="Scroll right" title="Scroll right" disabled={ends.right} onClick={() => by(1)}>
        ›
      </button>
    </div>
  );
}
