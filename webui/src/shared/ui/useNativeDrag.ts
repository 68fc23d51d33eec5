// The native drag gesture on an element of a component: see shared/nativeDrag.ts.
import { useEffect, useRef } from "preact/hooks";
import { attachNativeDrag, type StartNativeDrag } from "../nativeDrag";

/** A ref for the element that starts drags; `start` is re-read on each gesture. */
export function useNativeDrag<T extends HTMLElement>(start: StartNativeDrag) {
  const ref = useRef<T>(null);
  const latest = useRef(start);
  latest.current = start;
  useEffect(() => (ref.current ? attachNativeDrag(ref.current, (e) => latest.current(e)) : undefined), []);
  return ref;
}
