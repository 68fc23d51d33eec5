import { useMemo } from "preact/hooks";
import { bridge } from "../bridge";
import { createResizeDrag } from "./resizeDrag";

/** The window's resize corner. The web view covers the native one, so the page
 *  draws it and asks the native side for each new size; the host follows. */
export function ResizeGrip() {
  const drag = useMemo(() => createResizeDrag((width, height) => bridge.resizeWindow(width, height)), []);
  return (
    <div
      id="resize-grip"
      aria-hidden="true"
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.start(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
      }}
      onPointerMove={(e) => drag.move(e.clientX, e.clientY)}
      onPointerUp={(e) => drag.end(e.clientX, e.clientY)}
      onPointerCancel={(e) => drag.end(e.clientX, e.clientY)}
    />
  );
}
