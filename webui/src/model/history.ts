// Navigation history: a list of at most 50 entries and the index of the current one.
import { DEFAULT_FILTERS, HISTORY_LIMIT, type Filters, type HistoryEntry, type View } from "./types";

export interface History {
  readonly entries: readonly HistoryEntry[];
  readonly index: number;
}

export const startHistory = (view: View = { kind: "packs" }): History => ({
  entries: [{ view, filters: { ...DEFAULT_FILTERS } }],
  index: 0,
});

/** Drops the entries after the current one, appends the new one and keeps the last 50. */
export function pushEntry(history: History, entry: HistoryEntry): History {
  const entries = [...history.entries.slice(0, history.index + 1), entry].slice(-HISTORY_LIMIT);
  return { entries, index: entries.length - 1 };
}

/** Moves by one step back (-1) or forward (+1); the same history at either end. */
export function step(history: History, by: -1 | 1): History {
  const index = history.index + by;
  return index < 0 || index >= history.entries.length ? history : { ...history, index };
}

/** Changes the current entry in place (filters, the folder of a pack page). */
export function replaceCurrent(history: History, change: (entry: HistoryEntry) => HistoryEntry): History {
  const entries = history.entries.map((e, i) => (i === history.index ? change(e) : e));
  return { entries, index: history.index };
}

export const currentEntry = (history: History): HistoryEntry => history.entries[history.index];
export const canGoBack = (history: History) => history.index > 0;
export const canGoForward = (history: History) => history.index < history.entries.length - 1;

export const withFilters = (entry: HistoryEntry, partial: Partial<Filters>): HistoryEntry => ({
  ...entry,
  filters: { ...entry.filters, ...partial },
});
