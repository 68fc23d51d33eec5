// Starts a drag-out once a press with the primary button has moved 5 px, once
// per gesture, and swallows the click that follows the drop.
export const DRAG_THRESHOLD_PX = 5;

export function dragHandle(onDrag: () => void) {
  let start: { x: number; y: number } | null = null;
  let dragged = false;
  return {
    onPointerDown(e: PointerEvent) {
      if (e.button !== 0) return;
      start = { x: e.clientX, y: e.clientY };
      dragged = false;
    },
    onPointerMove(e: PointerEvent) {
      if (!start || dragged || !(e.buttons & 1)) return;
      if (Math.hypot(e.clientX - start.x, e.clientY - start.y) < DRAG_THRESHOLD_PX) return;
      dragged = true;
      start = null;
      onDrag();
    },
    onPointerUp() {
      start = null;
    },
    onClickCapture(e: MouseEvent) {
      if (!dragged) return;
      dragged = false;
      e.preventDefault();
      e.stopPropagation();
    },
  };
}
