// The drawn rows of a list inside the window's scrolling content, kept in step
// with scrolling: the visible rows and 6 on either side.
import type { RefObject } from "preact";
import { useEffect, useState } from "preact/hooks";
import { visibleRange } from "../../shared/ui/virtualRange";

export function useRowRange(rowCount: number, ref: RefObject<HTMLElement | null>): [number, number] {
  const [range, setRange] = useState<[number, number]>(() => visibleRange(rowCount, 0, 900));
  useEffect(() => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>(".content") ?? null;
    if (!list || !scroller) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      const next = visibleRange(rowCount, top, scroller.clientHeight);
      setRange((old) => (old[0] === next[0] && old[1] === next[1] ? old : next));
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
