// Which rows of a long list to draw: the visible ones and 6 above and below.
export const ROW_HEIGHT = 56;
export const OVERSCAN = 6;

/** `top` is the list's top edge relative to the visible area's top (negative once scrolled past). */
export function visibleRange(count: number, top: number, viewHeight: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN): [number, number] {
  const first = Math.floor(-top / rowHeight);
  const last = Math.ceil((viewHeight - top) / rowHeight);
  return [Math.max(0, Math.min(count, first - overscan)), Math.max(0, Math.min(count, last + overscan))];
}

/** The most rows `visibleRange` draws for a view of this height: row keys cycle through this many. */
export function rowSlots(viewHeight: number, rowHeight = ROW_HEIGHT, overscan = OVERSCAN): number {
  return Math.max(1, Math.ceil(viewHeight / rowHeight) + 1 + 2 * overscan);
}
