// An open menu owns the keyboard: its handler is the newest of the window's key
// dispatcher, so it is asked before the shortcuts and the lists, and it takes
// every key. Arrows, Home and End move between its items, Enter and Space
// choose one, Escape closes it and Tab leaves it; focus goes back to what
// opened it. It also closes on a press anywhere outside its box.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { MainModel } from "../../model/mainModel";
import { useMain } from "../main";

const ITEMS = '[role="menuitem"]:not(:disabled), [role="menuitemcheckbox"]:not(:disabled)';

export interface MenuKeyOptions {
  /** The menu's panels, in order; the items of the one holding the focus are walked. */
  panels: () => Element[];
  close: () => void;
  /** Keys of its own (a cascading menu's sideways arrows); true when taken. */
  extra?: (e: KeyboardEvent, item: HTMLElement | null) => boolean;
}

let menus = 0;

/** The key handler of an open menu (exported for tests of the dispatcher's order). */
export function menuKeys(o: MenuKeyOptions, opener: () => HTMLElement | null): (e: KeyboardEvent) => boolean {
  return (e) => {
    const panels = o.panels();
    const active = document.activeElement as HTMLElement | null;
    const panel = panels.find((p) => active && p.contains(active)) ?? panels[panels.length - 1];
    const list = panel ? [...panel.querySelectorAll<HTMLElement>(ITEMS)] : [];
    const at = active ? list.indexOf(active) : -1;
    if (o.extra?.(e, at >= 0 ? list[at] : null)) return true;
    switch (e.key) {
      case "Escape":
        o.close();
        opener()?.focus();
        return true;
      case "ArrowDown":
        list[(at + 1) % list.length]?.focus();
        return true;
      case "ArrowUp":
        list[at <= 0 ? list.length - 1 : at - 1]?.focus();
        return true;
      case "Home":
        list[0]?.focus();
        return true;
      case "End":
        list[list.length - 1]?.focus();
        return true;
      case "Enter":
      case " ":
        if (at >= 0) list[at].click();
        return true;
      case "Tab":
        o.close();
        return false;
    }
    // Nothing behind an open menu hears a key.
    return true;
  };
}

/** While `open`, the menu takes the keys, marks itself in the model and focuses its first item. */
export function useMenuKeys(open: boolean, options: MenuKeyOptions, model?: Pick<MainModel, "keys" | "menu">): void {
  const main = useMain();
  const m = model ?? main.model;
  const latest = useRef(options);
  latest.current = options;
  // Before the menu is painted: a key pressed as soon as it shows is already the menu's.
  useLayoutEffect(() => {
    if (!open) return;
    const token = `menu-${++menus}`;
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    m.menu.value = token;
    const inside = (node: Node | null) => !!node && latest.current.panels().some((p) => p.contains(node));
    const first = latest.current.panels()[0]?.querySelector<HTMLElement>(ITEMS);
    first?.focus();
    const stop = m.keys.add(
      menuKeys({ panels: () => latest.current.panels(), close: () => latest.current.close(), extra: (e, item) => latest.current.extra?.(e, item) ?? false }, () => opener),
    );
    return () => {
      stop();
      if (m.menu.peek() === token) m.menu.value = null;
      const now = document.activeElement;
      if (opener?.isConnected && (!now || now === document.body || inside(now))) opener.focus();
    };
  }, [open]);
}

/** A menu drawn inside `box` together with the button that opens it. */
export function useMenuDismiss(open: boolean, box: RefObject<Element | null>, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => box.current?.contains(e.target as Node) || close();
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [open]);
  useMenuKeys(open, { panels: () => [...(box.current?.querySelectorAll('[role="menu"]') ?? [])], close });
}
