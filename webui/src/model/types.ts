// The main window's domain types: what a navigation entry is, its filters and
// the sort of sound lists. Persistence (the window place) reads and writes them.
export type ViewKind =
  | "packs" | "sounds" | "likes" | "foryou" | "recent" | "downloaded" | "instrument" | "midiPacks"
  | "midiPack" | "section" | "pack" | "collection" | "store" | "product" | "folders";

export type View =
  | { kind: "packs" | "sounds" | "likes" | "foryou" | "recent" | "downloaded" | "instrument" | "midiPacks" | "folders" }
  | { kind: "midiPack"; packId: number }
  | { kind: "section"; id: string }
  | { kind: "pack"; packId: number; folder?: string }
  | { kind: "collection"; id: string }
  | { kind: "store"; sectionId: number }
  | { kind: "product"; productId: number; sectionId: number };

export interface Filters {
  type: "all" | "loop" | "oneshot";
  key: string;
  bpmMin: string;
  bpmMax: string;
  category: string;
  packId: string;
  exclude: string;
  compatible: "1" | "";
  tag: string;
}

export type SortField = "recent" | "name" | "bpm" | "duration" | "key" | "popular";
export interface Sort {
  field: SortField;
  ascending: boolean;
}

export interface HistoryEntry {
  view: View;
  filters: Filters;
}

export const HISTORY_LIMIT = 50;
export const DEFAULT_SORT: Sort = Object.freeze({ field: "recent", ascending: false });
export const DEFAULT_FILTERS: Filters = Object.freeze({
  type: "all",
  key: "",
  bpmMin: "",
  bpmMax: "",
  category: "",
  packId: "",
  exclude: "",
  compatible: "",
  tag: "",
});
