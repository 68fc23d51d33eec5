// Which categories the category menu offers, as a tree of steps.
import { categorySteps } from "../../model/sound";

export interface CategoryNode {
  label: string;
  value: string;
  children: CategoryNode[];
}

const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/**
 * Every step of the given categories, as a tree. With `onScreen`, only the
 * steps of those categories, ordered by their position in the catalog's list,
 * unknown ones last and then alphabetically.
 */
export function categoryTree(catalog: readonly string[], onScreen?: readonly string[]): CategoryNode[] {
  const order = new Map<string, number>();
  for (const c of catalog) for (const step of categorySteps(c)) if (!order.has(step.value)) order.set(step.value, order.size);
  const roots: CategoryNode[] = [];
  const nodes = new Map<string, CategoryNode>();
  for (const c of onScreen ?? catalog) {
    let siblings = roots;
    for (const step of categorySteps(c)) {
      let node = nodes.get(step.value);
      if (!node) {
        node = { label: step.label, value: step.value, children: [] };
        nodes.set(step.value, node);
        siblings.push(node);
      }
      siblings = node.children;
    }
  }
  const rank = (n: CategoryNode) => order.get(n.value) ?? Infinity;
  const sort = (list: CategoryNode[]) => {
    list.sort((a, b) => rank(a) - rank(b) || byName.compare(a.label, b.label));
    list.forEach((n) => sort(n.children));
  };
  sort(roots);
  return roots;
}

export const MENU_WIDTH = 200;
export const EDGE = 6;

/** Left edge of a sub-panel beside its item: to the right, or to the left when it would leave the window. */
export function subPanelLeft(item: { left: number; right: number }, width: number, windowWidth: number): number {
  if (item.right + width <= windowWidth - EDGE) return item.right;
  return Math.max(EDGE, item.left - width);
}
