// What every filter bar offers from the catalog: the first 100 packs by name
// and the catalog's categories. Asked for once per catalog and shared by lists;
// a part that failed is asked again by the next list that opens, or at once by
// the banner's "Try again".
import { signal, type Signal } from "@preact/signals-core";
import type { Catalog } from "../../catalog/client";
import { errorText, logLine } from "../../lib/values";

export interface PackChoice {
  id: number;
  name: string;
}

type Part = "idle" | "loading" | "done";

interface ListData {
  packs: Signal<readonly PackChoice[]>;
  categories: Signal<readonly string[]>;
  parts: { packs: Part; categories: Part };
}

/** Told of a failed part, with the way to ask for it again. */
export type ListDataError = (message: string, retry: () => void) => void;

const loaded = new WeakMap<object, ListData>();
const byName = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export const PACKS_FAILED = "The pack list could not be loaded.";
export const CATEGORIES_FAILED = "The categories could not be loaded.";

function ask(catalog: Pick<Catalog, "packs" | "categories">, data: ListData, onError?: ListDataError): void {
  const failed = (part: keyof ListData["parts"], what: string) => (e: unknown) => {
    data.parts[part] = "idle";
    logLine(`could not load the ${part === "packs" ? "pack list" : "categories"}`, e);
    onError?.(`${what} ${errorText(e)}`, () => ask(catalog, data, onError));
  };
  if (data.parts.packs === "idle") {
    data.parts.packs = "loading";
    catalog.packs({ limit: 100 }).then((r) => {
      data.parts.packs = "done";
      data.packs.value = r.packs.map((p) => ({ id: p.id, name: p.name })).sort((a, b) => byName.compare(a.name, b.name));
    }, failed("packs", PACKS_FAILED));
  }
  if (data.parts.categories === "idle") {
    data.parts.categories = "loading";
    catalog.categories().then((list) => {
      data.parts.categories = "done";
      data.categories.value = list;
    }, failed("categories", CATEGORIES_FAILED));
  }
}

/** The shared choices; asks for the parts not loaded yet. */
export function listDataOf(catalog: Pick<Catalog, "packs" | "categories">, onError?: ListDataError): ListData {
  let data = loaded.get(catalog);
  if (!data) {
    data = { packs: signal([]), categories: signal([]), parts: { packs: "idle", categories: "idle" } };
    loaded.set(catalog, data);
  }
  ask(catalog, data, onError);
  return data;
}

/** The packs of the listed sounds by name, for a pack list the catalog could not give. */
export function packsOf(sounds: readonly { packId: number; packName: string }[]): PackChoice[] {
  const byId = new Map<number, string>();
  for (const s of sounds) if (!byId.has(s.packId)) byId.set(s.packId, s.packName);
  return [...byId].map(([id, name]) => ({ id, name })).sort((a, b) => byName.compare(a.name, b.name));
}
