// The cascading category menu of the filter bar.
import { useEffect, useRef, useState } from "preact/hooks";
import { useMenuKeys } from "../../shared/ui/useMenuDismiss";
import { EDGE, MENU_WIDTH, subPanelLeft, type CategoryNode } from "./categoryMenu";

export const SUB_PANEL_DELAY_MS = 250;

interface Panel {
  nodes: CategoryNode[];
  /** The category whose sub-categories it lists (none for the first panel). */
  from?: string;
  top: number;
  left: number;
}

export function CategoryMenu({ tree, value, onChange }: { tree: CategoryNode[]; value: string; onChange: (category: string) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const [panels, setPanels] = useState<Panel[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const open = panels.length > 0;
  const width = Math.min(MENU_WIDTH, window.innerWidth - 12);
  const label = value ? (value.split("/").pop() ?? "").trim() : "Category";

  const close = () => {
    if (timer.current) clearTimeout(timer.current);
    setPanels([]);
  };
  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      const t = e.target as Node | null;
      if (t instanceof Node && (button.current?.contains(t) || (t as Element).closest?.(".category-panel"))) return;
      close();
    };
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("scroll", outside, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("scroll", outside, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [open]);

  const toggle = () => {
    if (open) return close();
    const r = button.current!.getBoundingClientRect();
    setPanels([{ nodes: tree, top: r.bottom + 2, left: Math.max(EDGE, Math.min(r.left, window.innerWidth - width - EDGE)) }]);
  };
  const openSub = (level: number, node: CategoryNode, item: HTMLElement) => {
    const r = item.getBoundingClientRect();
    const top = Math.max(EDGE, Math.min(r.top, window.innerHeight - EDGE - 32 * Math.min(node.children.length, 12)));
    setPanels((list) => [...list.slice(0, level + 1), { nodes: node.children, from: node.value, top, left: subPanelLeft(r, width, window.innerWidth) }]);
  };
  /** Hovering waits 250 ms unless no panel of that level is open yet. */
  const hover = (level: number, node: CategoryNode, item: HTMLElement) => {
    if (timer.current) clearTimeout(timer.current);
    if (node.children.length === 0) {
      timer.current = setTimeout(() => setPanels((list) => list.slice(0, level + 1)), SUB_PANEL_DELAY_MS);
      return;
    }
    if (panels.length <= level + 1) openSub(level, node, item);
    else timer.current = setTimeout(() => openSub(level, node, item), SUB_PANEL_DELAY_MS);
  };
  const choose = (category: string) => {
    close();
    onChange(category);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  // Up and down walk a panel; right enters a category's sub-categories, left goes back.
  const panelEls = () => [...document.querySelectorAll(".category-panel")];
  useMenuKeys(open, {
    panels: panelEls,
    close,
    extra: (e, item) => {
      const all = panelEls();
      const level = item ? all.findIndex((p) => p.contains(item)) : -1;
      if (e.key === "ArrowRight" && item?.dataset.sub === "1") {
        const row = item.closest<HTMLElement>(".category-item")!;
        const node = panels[level]?.nodes.find((n) => n.value === item.dataset.value);
        if (node) openSub(level, node, row);
        setTimeout(() => panelEls()[level + 1]?.querySelector<HTMLElement>('[role="menuitem"]')?.focus(), 0);
        return true;
      }
      if (e.key === "ArrowLeft" && level > 0) {
        const from = panels[level]?.from;
        setPanels((list) => list.slice(0, level));
        all[level - 1]?.querySelector<HTMLElement>(`[data-value="${CSS.escape(from ?? "")}"]`)?.focus();
        return true;
      }
      return false;
    },
  });

  return (
    <>
      <button ref={button} class={value ? "filter-button on" : "filter-button"} aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
        {label} ▾
      </button>
      {panels.map((panel, level) => (
        <div class="category-panel menu" role="menu" aria-label={level === 0 ? "Categories" : (panel.from ?? "").split("/").pop()?.trim()} key={level} style={{ top: `${panel.top}px`, left: `${panel.left}px`, width: `${width}px` }}>
          {level === 0 && (
            <button role="menuitem" class={value === "" ? "on" : ""} onClick={() => choose("")}>
              All categories
            </button>
          )}
          {level === 0 && tree.length === 0 && (
            <p class="muted menu-note" role="none">
              No categories
            </p>
          )}
          {panel.nodes.map((node) => (
            <div class="category-item" role="none" key={node.value}>
              <button
                role="menuitem"
                class={value === node.value ? "on" : ""}
                onPointerEnter={(e) => hover(level, node, e.currentTarget)}
                data-value={node.value}
                data-sub={node.children.length > 0 ? "1" : undefined}
                aria-haspopup={node.children.length > 0 ? "menu" : undefined}
                onFocus={(e) => node.children.length > 0 && openSub(level, node, e.currentTarget)}
                onClick={() => choose(node.value)}
              >
                {node.label}
              </button>
              {node.children.length > 0 && (
                <button class="icon sub-arrow" tabIndex={-1} aria-hidden="true" aria-label={`${node.label} sub-categories`} onClick={(e) => openSub(level, node, e.currentTarget.parentElement!)}>
                  ›
                </button>
              )}
            </div>
          ))}
        </div>
      ))}
    </>
  );
}

