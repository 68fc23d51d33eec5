/** A drag of the window's corner grip: the window's size follows the pointer from
 *  the size it had when the drag began. At most one request is in flight; moves
 *  made meanwhile are folded into the next one, so the last size always goes. The
 *  window's top-left corner stays put, so page coordinates measure the drag. */
export function createResizeDrag(resize: (width: number, height: number) => Promise<unknown>) {
  let origin: { x: number; y: number; width: number; height: number } | null = null;
  let wanted: string | null = null;
  let sent = "";
  let busy = false;

  const pump = () => {
    if (busy || wanted === null || wanted === sent) return;
    sent = wanted;
    const [width, height] = wanted.split("x").map(Number);
    busy = true;
    resize(width, height)
      .catch((e) => console.warn("Tallowmere: resizeWindow failed", e))
      .finally(() => {
        busy = false;
        pump();
      });
  };

  const move = (x: number, y: number) => {
    if (!origin) return;
    wanted = `${Math.round(origin.width + x - origin.x)}x${Math.round(origin.height + y - origin.y)}`;
    pump();
  };

  return {
    start(x: number, y: number, width: number, height: number) {
      origin = { x, y, width, height };
      wanted = sent = `${Math.round(width)}x${Math.round(height)}`;
    },
    move,
    end(x: number, y: number) {
      move(x, y);
      origin = null;
    },
    isDragging: () => origin !== null,
  };
}
