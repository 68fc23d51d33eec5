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
  // A failed answer is asked again by the next list, so a window that starts
  // offline gets its choices once the catalog answers.
  const forget = () => {
    if (loaded.get(catalog) === made) loaded.delete(catalog);
  };
  catalog.packs({ limit: 100 }).then(
    (r) => (made.packs.value = r.packs.map((p) => ({ id: p.id, name: p.name })).sort((a, b) => byName.compare(a.name, b.name))),
    (e) => (forget(), logLine("could not load the pack list", e)),
  );
  catalog.categories().then(
    (list) => (made.categories.value = list),
    (e) => (forget(), logLine("could not load the categories", e)),
  );
  return made;
}

/** The packs of the listed sounds by name, for a pack list the catalog could not give. */
export function packsOf(sounds: readonly { packId: number; packName: string }[]): PackChoice[] {
  const byId = new Map<number, string>();
  for (const s of sounds) if (!byId.has(s.packId)) byId.set(s.packId, s.packName);
  return [...byId].map(([id, name]) => ({ id, name })).sort((a, b) => byName.compare(a.name, b.name));
}
