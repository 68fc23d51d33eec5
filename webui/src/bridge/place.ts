// The window's place: where the main window was (history, search, sort, the
// selected and playing sounds), kept by the native side per plug-in instance.
import { cut, isRecord, logLine, text, type Rec } from "../lib/values";
import type { Bridge } from "./client";
import { DEFAULT_FILTERS, DEFAULT_SORT, HISTORY_LIMIT, type Filters, type HistoryEntry, type Sort, type SortField, type View } from "../model/types";

export { DEFAULT_FILTERS, DEFAULT_SORT, HISTORY_LIMIT };
export type { Filters, HistoryEntry, Sort, SortField, View, ViewKind } from "../model/types";

/** The list form of a sound, as far as the place checks it. */
export type ListSound = Rec & { id: string; name: string; pack: string; tags: unknown[] };

export interface Place {
  account: string;
  history: { entries: HistoryEntry[]; index: number };
  query: string;
  sort: Sort;
  selected: ListSound | null;
  nowPlaying: ListSound | null;
}

export const PLACE_WRITE_INTERVAL_MS = 400;

const SIMPLE_KINDS = ["packs", "sounds", "likes", "foryou", "recent", "downloaded", "instrument", "midiPacks", "folders"];
const SORT_FIELDS: SortField[] = ["recent", "name", "bpm", "duration", "key", "popular"];

const positiveInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0;
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function validateView(raw: unknown): View | null {
  if (!isRecord(raw) || typeof raw.kind !== "string") return null;
  const kind = raw.kind;
  if (SIMPLE_KINDS.includes(kind)) return { kind } as View;
  switch (kind) {
    case "midiPack":
      return positiveInt(raw.packId) ? { kind, packId: raw.packId } : null;
    case "section":
      return nonEmpty(raw.id) ? { kind, id: raw.id } : null;
    case "pack": {
      if (!positiveInt(raw.packId)) return null;
      const view: View = { kind, packId: raw.packId };
      if (typeof raw.folder === "string") view.folder = cut(raw.folder, 1000);
      return view;
    }
    case "collection":
      return nonEmpty(raw.id) ? { kind, id: cut(raw.id, 100) } : null;
    case "store":
      return positiveInt(raw.sectionId) ? { kind, sectionId: raw.sectionId } : null;
    case "product":
      return positiveInt(raw.productId) && positiveInt(raw.sectionId)
        ? { kind, productId: raw.productId, sectionId: raw.sectionId }
        : null;
    default:
      return null;
  }
}

export function normaliseFilters(raw: unknown): Filters {
  if (!isRecord(raw)) return { ...DEFAULT_FILTERS };
  const s = (name: string, max: number) => cut(text(raw[name]), max);
  return {
    type: raw.type === "loop" || raw.type === "oneshot" ? raw.type : "all",
    key: s("key", 20),
    bpmMin: s("bpmMin", 6),
    bpmMax: s("bpmMax", 6),
    category: s("category", 500),
    packId: s("packId", 12),
    exclude: s("exclude", 200),
    compatible: raw.compatible === "1" ? "1" : "",
    tag: s("tag", 60),
  };
}

export function normaliseSort(raw: unknown): Sort {
  if (!isRecord(raw) || !SORT_FIELDS.includes(raw.field as SortField)) return { ...DEFAULT_SORT };
  return { field: raw.field as SortField, ascending: raw.ascending === true };
}

function listSound(raw: unknown): ListSound | null {
  if (!isRecord(raw)) return null;
  const ok = typeof raw.id === "string" && typeof raw.name === "string" && typeof raw.pack === "string" && Array.isArray(raw.tags);
  return ok ? (raw as ListSound) : null;
}

/** The place stored in a "ui-state" document, or null when the document is not usable. */
export function parsePlace(documentText: string): Place | null {
  let raw: unknown;
  try {
    raw = JSON.parse(documentText);
  } catch {
    return null;
  }
  if (!isRecord(raw) || raw.v !== 1 || typeof raw.account !== "string") return null;
  const history = raw.history;
  if (!isRecord(history) || !Array.isArray(history.entries)) return null;
  const entries: HistoryEntry[] = [];
  for (const entry of history.entries.slice(-HISTORY_LIMIT)) {
    const view = isRecord(entry) ? validateView(entry.view) : null;
    if (view) entries.push({ view, filters: normaliseFilters((entry as Rec).filters) });
  }
  if (entries.length === 0) return null;
  const index =
    typeof history.index === "number" && Number.isFinite(history.index)
      ? Math.min(entries.length - 1, Math.max(0, Math.floor(history.index)))
      : entries.length - 1;
  return {
    account: raw.account,
    history: { entries, index },
    query: cut(text(raw.query), 200),
    sort: normaliseSort(raw.sort),
    selected: listSound(raw.selected),
    nowPlaying: listSound(raw.nowPlaying),
  };
}

/** Reads the place kept for this window, whichever account it belongs to. */
export async function loadPlace(bridge: Pick<Bridge, "getUiState">): Promise<Place | null> {
  try {
    return parsePlace(await bridge.getUiState());
  } catch (e) {
    logLine("could not read where the window was", e);
    return null;
  }
}

/** A place is used only for the account it was written for. */
export const placeFor = (place: Place | null, email: string): Place | null =>
  place && place.account === email ? place : null;

export async function readPlace(bridge: Pick<Bridge, "getUiState">, email: string): Promise<Place | null> {
  return placeFor(await loadPlace(bridge), email);
}

export function placeDocument(place: Place): string {
  const entries = place.history.entries.slice(-HISTORY_LIMIT);
  return JSON.stringify({
    v: 1,
    account: place.account,
    history: { entries, index: Math.min(place.history.index, HISTORY_LIMIT - 1) },
    query: place.query,
    sort: place.sort,
    selected: place.selected,
    nowPlaying: place.nowPlaying,
  });
}

/**
 * Writes the place at most once per 400 ms; a newer place replaces the one
 * still waiting.
 */
export function createPlaceWriter(bridge: Pick<Bridge, "setUiState">, now: () => number = Date.now) {
  let lastWrite = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: Place | null = null;

  async function write(): Promise<void> {
    timer = null;
    const place = pending;
    pending = null;
    if (!place) return;
    lastWrite = now();
    try {
      if (!(await bridge.setUiState(placeDocument(place)))) logLine("the window's place was too big to keep");
    } catch (e) {
      logLine("could not remember where the window is", e);
    }
  }

  return {
    schedule(place: Place): void {
      pending = place;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(write, Math.max(0, PLACE_WRITE_INTERVAL_MS - (now() - lastWrite)));
    },
    cancel(): void {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}
