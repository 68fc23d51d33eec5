// A row of cards that scrolls sideways, with arrow buttons that move by 85% of
// the visible width and are off within 2 px of either end.
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export function RowScroller({ children, class: extra = "" }: { children: ComponentChildren; class?: string }) {
  const row = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ left: true, right: true });
  const measure = useCallback(() => {
    const el = row.current;
    if (!el) return;
    setEnds({ left: el.scrollLeft <= 2, right: el.scrollLeft + el.clientWidth >= el.scrollWidth - 2 });
  }, []);
  useEffect(() => {
    measure();
    const el = row.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(measure);
    seen.observe(el);
    return () => seen.disconnect();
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
