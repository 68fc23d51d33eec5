// The window-wide shortcuts, as one handler of the window's key dispatcher.
// Ctrl/Cmd + F and "/" are left to the top bar, which owns the search field.
import type { KeyHandler } from "../../model/keys";
import { inTextField } from "../../model/keys";

export interface ShortcutActions {
  /** A dialog, a menu or the edit dialog is open: every shortcut waits. */
  blocked(): boolean;
  /** Letter keys play notes on the Keys & Kit page. */
  onInstrumentPage(): boolean;
  hasChosen(): boolean;
  clearChosen(): void;
  closePanel(): void;
  chooseAll(): void;
  /** Absent until the settings dialog exists; "?" is then left alone. */
  openSettings?(): void;
  hasCurrent(): boolean;
  like(): void;
  download(): void;
  edit(): void;
  /** Seeks the preview's sound by a fraction of its length; false when it is not the preview's. */
  nudge(by: number): boolean;
  next(): void;
  previous(): void;
  toggle(): void;
  playSelected(): void;
}

/** Focus on a control that answers these keys itself. */
function onControl(e: KeyboardEvent, key: string): boolean {
  const el = e.target as HTMLElement | null;
  const tag = el && typeof el.tagName === "string" ? el.tagName : "";
  if (tag === "SELECT" || (tag === "INPUT" && (el as HTMLInputElement).type === "range") || el?.getAttribute?.("role") === "slider") return true;
  return (key === " " || key === "Enter") && (tag === "BUTTON" || tag === "A" || tag === "INPUT");
}

/** The keys a focused list row answers itself (see the sound list and the MIDI list). */
export const ROW_KEYS: ReadonlySet<string> = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp", "Enter", " ", "l", "d", "e", "m", "ContextMenu", "F10"]);

/** A focused list row (marked data-own-keys) answers its own keys: the list's, not the player's. */
function onOwnKeys(e: KeyboardEvent): boolean {
  const el = e.target as HTMLElement | null;
  return typeof el?.hasAttribute === "function" && el.hasAttribute("data-own-keys") && ROW_KEYS.has(e.key.length === 1 ? e.key.toLowerCase() : e.key);
}

export function createShortcuts(a: ShortcutActions): KeyHandler {
  return (e) => {
    if (a.blocked() || e.altKey) return false;
    const command = e.ctrlKey || e.metaKey;
    const typing = inTextField(e);
    if (typing || onControl(e, e.key)) return false;
    if (!command && onOwnKeys(e)) return false;
    if (a.onInstrumentPage() && !command && e.key.length === 1 && e.key !== "?") return false;
    if (command) {
      if (e.key.toLowerCase() !== "a") return false;
      a.chooseAll();
      return true;
    }
    switch (e.key) {
      case "Escape":
        if (a.hasChosen()) a.clearChosen();
        else a.closePanel();
        return true;
      case "?":
        if (!a.openSettings) return false;
        a.openSettings();
        return true;
      case "ArrowDown":
        a.next();
        return true;
      case "ArrowUp":
        a.previous();
        return true;
      case " ":
        a.toggle();
        return true;
      case "Enter":
        a.playSelected();
        return true;
    }
    if (!a.hasCurrent()) return false;
    switch (e.key.toLowerCase()) {
      case "l":
        a.like();
        return true;
      case "d":
        a.download();
        return true;
      case "e":
        a.edit();
        return true;
      case "arrowleft":
        return a.nudge(-0.1);
      case "arrowright":
        return a.nudge(0.1);
    }
    return false;
  };
}
