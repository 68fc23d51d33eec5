// The category tabs of a pack page: the top-level categories, then one row per
// step of the selected category that has sub-categories.
export interface CategoryTab {
  label: string;
  value: string;
  count: number;
  hasChildren: boolean;
}

export interface CategoryRow {
  parent: string;
  allLabel: string;
  allCount: number;
  tabs: CategoryTab[];
  /** The tab of this row that lies on the selected category's path. */
  active: string;
}

const steps = (category: string) =>
  category
    .split("/")
    .map((s) => s.trim())
    .filter(Boolean);

const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export function categoryRows(packCategories: readonly string[], soundCategories: readonly string[], selected: string): CategoryRow[] {
  const children = new Map<string, Set<string>>();
  const counts = new Map<string, number>();
  const add = (category: string, counted: boolean) => {
    const names = steps(category);
    for (let i = 0; i < names.length; i++) {
      const parent = names.slice(0, i).join(" / ");
      const value = names.slice(0, i + 1).join(" / ");
      if (!children.has(parent)) children.set(parent, new Set());
      children.get(parent)!.add(value);
      if (counted) counts.set(value, (counts.get(value) ?? 0) + 1);
    }
  };
  for (const c of packCategories) add(c, false);
  for (const c of soundCategories) add(c, true);

  const row = (parent: string, active: string): CategoryRow => ({
    parent,
    allLabel: parent ? `All ${steps(parent).at(-1)}` : "All",
    allCount: parent ? counts.get(parent) ?? 0 : soundCategories.length,
    active,
    tabs: [...(children.get(parent) ?? [])]
      .sort((a, b) => byName.compare(a, b))
      .map((value) => ({ label: steps(value).at(-1)!, value, count: counts.get(value) ?? 0, hasChildren: (children.get(value)?.size ?? 0) > 0 })),
  });

  const path = steps(selected).map((_, i, all) => all.slice(0, i + 1).join(" / "));
  const rows = [row("", path[0] ?? "")];
  path.forEach((value, i) => {
    if ((children.get(value)?.size ?? 0) > 0) rows.push(row(value, path[i + 1] ?? ""));
  });
  return rows;
}

/** Clicking the selected tab selects its parent; any other tab selects itself. */
export const categoryAfterClick = (selected: string, clicked: string): string =>
  selected === clicked ? steps(clicked).slice(0, -1).join(" / ") : clicked;
