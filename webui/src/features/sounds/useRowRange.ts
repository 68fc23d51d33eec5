// The drawn rows of a list inside the window's scrolling content, kept in step
// with scrolling: the visible rows and 6 on either side, and how many row slots
// a view of this height needs.
import type { RefObject } from "preact";
import { useEffect, useState } from "preact/hooks";
import { ROW_HEIGHT, rowSlots, visibleRange } from "../../shared/ui/virtualRange";

export type RowRange = [first: number, end: number, slots: number];

export function useRowRange(rowCount: number, ref: RefObject<HTMLElement | null>): RowRange {
  // Before the list is measured, the rows a window's height holds, without the
  // rows on either side: a view's first paint builds only what can be seen.
  const [range, setRange] = useState<RowRange>(() => {
    const height = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 900;
    return [...visibleRange(rowCount, 0, height, ROW_HEIGHT, 0), rowSlots(height)];
  });
  useEffect(() => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>(".content") ?? null;
    if (!list || !scroller) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      const next: RowRange = [...visibleRange(rowCount, top, scroller.clientHeight), rowSlots(scroller.clientHeight)];
      setRange((old) => (old[0] === next[0] && old[1] === next[1] && old[2] === next[2] ? old : next));
    };
    const later = () => (frame ||= requestAnimationFrame(measure));
    measure();
    scroller.addEventListener("scroll", later, { passive: true });
    window.addEventListener("resize", later);
    return () => {
      cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", later);
      window.removeEventListener("resize", later);
    };
  }, [rowCount]);
  return range;
}
