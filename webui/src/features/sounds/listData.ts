// What every filter bar offers from the catalog: the first 100 packs by name
// and the catalog's categories. Asked for once per catalog and shared by lists.
import { signal, type Signal } from "@preact/signals-core";
import type { Catalog } from "../../catalog/client";
import { logLine } from "../../lib/values";

export interface PackChoice {
  id: number;
  name: string;
}

interface ListData {
  packs: Signal<readonly PackChoice[]>;
  categories: Signal<readonly string[]>;
}

const loaded = new WeakMap<object, ListData>();
const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export function listDataOf(catalog: Pick<Catalog, "packs" | "categories">): ListData {
  let data = loaded.get(catalog);
  if (data) return data;
  const made: ListData = { packs: signal([]), categories: signal([]) };
  loaded.set(catalog, made);
  catalog.packs({ limit: 100 }).then(
    (r) => (made.packs.value = r.packs.map((p) => ({ id: p.id, name: p.name })).sort((a, b) => byName.compare(a.name, b.name))),
    (e) => logLine("could not load the pack list", e),
  );
  catalog.categories().then(
    (list) => (made.categories.value = list),
    (e) => logLine("could not load the categories", e),
  );
  return made;
}
