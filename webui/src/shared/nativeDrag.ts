// Turns a press in the page into the native side's file drag (startDrag,
// startDragMany, dragFile). The native side can only take over a press that is
// still held, so the call is made from the pointer move that first passes the
// threshold, once per gesture, and never after the release. When the drag ends,
// the page sees the release and then a click on the common ancestor of press and
// release; that click belongs to the drag and is cancelled before anyone sees it.
// No imports: the GUI drag test loads this file as it is into the real web view.

/** Makes the native call for the gesture; resolves true once the drag began.
 *  Nothing (or false) when there is nothing to drag natively this time. */
export type StartNativeDrag = (e: PointerEvent) => Promise<boolean> | boolean | null | undefined | void;

/** How far the pointer moves with the button held before a drag starts. */
export const dragThresholdPx = 5;

interface Gesture {
  pointerId: number;
  x: number;
  y: number;
  called: boolean;
  /** The native call for this gesture has been made and has not answered false. */
  native: boolean;
}

/** Attaches the drag gesture to `element`; returns a function that detaches it. */
export function attachNativeDrag(element: HTMLElement, start: StartNativeDrag): () => void {
  const doc = element.ownerDocument;
  let gesture: Gesture | null = null;
  /** The ended gesture whose click is still to come. */
  let clickOwner: Gesture | null = null;

  // Any new press, here or elsewhere, means that click is not coming (the drag
  // was released outside the window).
  const onAnyPointerDown = () => { clickOwner = null; };

  const onPointerDown = (e: PointerEvent) => {
    gesture = e.button === 0 && e.isPrimary
      ? { pointerId: e.pointerId, x: e.clientX, y: e.clientY, called: false, native: false }
      : null;
  };

  const onPointerMove = (e: PointerEvent) => {
    const g = gesture;
    if (!g || g.called || e.pointerId !== g.pointerId || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.clientX - g.x, e.clientY - g.y) < dragThresholdPx) return;
    g.called = true;
    g.native = true;
    Promise.resolve(start(e)).then(
      (began) => { if (began !== true) g.native = false; },
      () => { g.native = false; },
    );
  };

  // On the document: after a native drag the release is delivered where the
  // button went up, which may be anywhere.
  const onPointerEnd = (e: PointerEvent) => {
    if (!gesture || e.pointerId !== gesture.pointerId) return;
    const g = gesture;
    gesture = null;
    // A call still unanswered may yet fail: the click is judged when it comes.
    clickOwner = e.type === "pointerup" && g.called ? g : null;
  };

  const onClick = (e: MouseEvent) => {
    const owner = clickOwner;
    clickOwner = null;
    if (!owner?.native) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };

  // Images and links inside the element would otherwise start the web engine's
  // own drag, which competes with the native one.
  const onDragStart = (e: DragEvent) => e.preventDefault();

  doc.addEventListener("pointerdown", onAnyPointerDown, true);
  element.addEventListener("pointerdown", onPointerDown);
  element.addEventListener("pointermove", onPointerMove);
  element.addEventListener("dragstart", onDragStart);
  doc.addEventListener("pointerup", onPointerEnd, true);
  doc.addEventListener("pointercancel", onPointerEnd, true);
  doc.addEventListener("click", onClick, true);

  return () => {
    doc.removeEventListener("pointerdown", onAnyPointerDown, true);
    element.removeEventListener("pointerdown", onPointerDown);
    element.removeEventListener("pointermove", onPointerMove);
    element.removeEventListener("dragstart", onDragStart);
    doc.removeEventListener("pointerup", onPointerEnd, true);
    doc.removeEventListener("pointercancel", onPointerEnd, true);
    doc.removeEventListener("click", onClick, true);
  };
}
