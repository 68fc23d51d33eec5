// A modal keeps the focus inside while it is open and gives it back to what
// had it when it closes.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";

const FOCUSABLE = 'input:not(:disabled), textarea:not(:disabled), select:not(:disabled), button:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

export const focusablesIn = (box: Element): HTMLElement[] =>
  [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[hidden], [inert]"));

/** `first`: where the focus goes on opening (the first field, else the first button). */
export function useModalFocus(box: RefObject<HTMLElement | null>, first = "input, textarea, select, button.primary, button"): void {
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const el = box.current;
    if (!el) return;
    if (!el.contains(document.activeElement)) (el.querySelector<HTMLElement>(first) ?? el).focus();
    const trap = (e: KeyboardEvent) => {
      if (e.key !== "Tab") return;
      const all = focusablesIn(el);
      if (all.length === 0) return e.preventDefault();
      const at = all.indexOf(document.activeElement as HTMLElement);
      if (e.shiftKey && at <= 0) {
        e.preventDefault();
        all[all.length - 1].focus();
      } else if (!e.shiftKey && (at === all.length - 1 || at < 0)) {
        e.preventDefault();
        all[0].focus();
      }
    };
    // A focus that leaves the box (a click on the backdrop's page) comes back.
    const leave = (e: FocusEvent) => {
      if (e.target instanceof Node && !el.contains(e.target) && el.isConnected) (focusablesIn(el)[0] ?? el).focus();
    };
    el.addEventListener("keydown", trap);
    document.addEventListener("focusin", leave);
    return () => {
      el.removeEventListener("keydown", trap);
      document.removeEventListener("focusin", leave);
      if (opener?.isConnected) opener.focus();
    };
  }, []);
}
