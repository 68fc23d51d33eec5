// An open menu closes on a press anywhere outside its box, and on Escape
// through the window's key dispatcher.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";
import { useMain } from "../main";

export function useMenuDismiss(open: boolean, box: RefObject<Element | null>, close: () => void): void {
  const { model } = useMain();
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => box.current?.contains(e.target as Node) || close();
    document.addEventListener("pointerdown", outside, true);
    const stopKeys = model.keys.add((e) => {
      if (e.key !== "Escape") return false;
      close();
      return true;
    });
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      stopKeys();
    };
  }, [open]);
}
