// The main window's state: navigation, search text, sort, chosen, selected and
// playing sounds, the open dialog and menu, the toast and the error banner.
// Views read it through the main context; it writes the window place as it changes.
import { batch, computed, effect, signal } from "@preact/signals-core";
import { errorText } from "../lib/values";
import type { ListSound, Place } from "../bridge/place";
import type { Pack, Sample } from "../catalog/records";
import { canGoBack, canGoForward, currentEntry, pushEntry, replaceCurrent, startHistory, step, withFilters, type History } from "./history";
import { createKeyDispatcher } from "./keys";
import { toListSound } from "./sound";
import { defaultSoundActions, type SoundActions } from "./soundActions";
import { DEFAULT_FILTERS, DEFAULT_SORT, type Filters, type Sort, type View } from "./types";

export const SEARCH_DELAY_MS = 300;
export const SEARCH_MAX = 100;
export const TOAST_MS = 4000;

/** The one dialog that can be open at a time. */
export type Dialog =
  | { kind: "newCollection"; samples?: readonly ListSound[] }
  | { kind: "renameCollection"; id: string }
  | { kind: "deleteCollection"; id: string }
  | { kind: "saveSearch" }
  | { kind: "whatsNew" }
  | { kind: "report"; packId: number; name: string }
  | { kind: "library" }
  | { kind: "settings" }
  | { kind: "feedback"; about?: { label: string; sampleId?: string; packId?: number }; initialKind?: string };

/** Where a sound's menu opens: under (or above) the button that opened it. */
export interface SoundMenuPlace {
  sound: Sample;
  x: number;
  /** The bottom of the button, under which the menu opens. */
  y: number;
  /** The top of the button, above which it opens when it would not fit below. */
  above: number;
}

export interface MainModelDeps {
  account: string;
  place: Place | null;
  /** Schedules a write of the window place (coalesced by the writer). */
  writePlace: (place: Place) => void;
  keyTarget?: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null;
}

export function createMainModel(deps: MainModelDeps) {
  const place = deps.place;
  const history = signal<History>(place ? { entries: place.history.entries, index: place.history.index } : startHistory());
  const query = signal(place?.query ?? "");
  /** The search text as catalog requests use it: trimmed, 300 ms after the last keystroke. */
  const catalogQuery = signal((place?.query ?? "").trim());
  const sort = signal<Sort>(place?.sort ?? { ...DEFAULT_SORT });
  const chosen = signal<ReadonlySet<string>>(new Set());
  const selected = signal<ListSound | null>(place?.selected ?? null);
  const nowPlaying = signal<ListSound | null>(place?.nowPlaying ?? null);
  /** The id of the sound heard right now (the player follows the preview); null when silent. */
  const soundingId = signal<string | null>(null);
  const dialog = signal<Dialog | null>(null);
  const menu = signal<string | null>(null);
  /** The open sound menu, from a row's ⋮ or the detail panel's "More actions". */
  const soundMenu = signal<SoundMenuPlace | null>(null);
  const downloadsOpen = signal(false);
  const toast = signal<string | null>(null);
  const errorBanner = signal<string | null>(null);
  /** What the banner's "Try again" does, for failures that can be asked again. */
  const errorRetry = signal<(() => void) | null>(null);
  const entry = computed(() => currentEntry(history.value));
  const view = computed(() => entry.value.view);
  const filters = computed(() => entry.value.filters);
  const soundActions: SoundActions = defaultSoundActions((sound) => (selected.value = toListSound(sound)));
  const keys = createKeyDispatcher(deps.keyTarget === undefined ? (typeof window !== "undefined" ? window : null) : deps.keyTarget);
  /** Packs met in lists, so that opening one knows whether it holds only MIDI files. */
  const knownPacks = new Map<number, Pack>();
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let toastTimer: ReturnType<typeof setTimeout> | null = null;

  function clearSearch(): void {
    if (searchTimer !== null) clearTimeout(searchTimer);
    searchTimer = null;
    query.value = "";
    catalogQuery.value = "";
  }

  function leaveView(next: History): void {
    batch(() => {
      const before = view.peek();
      history.value = next;
      if (view.peek() !== before) chosen.value = new Set();
      clearSearch();
      menu.value = null;
      soundMenu.value = null;
    });
  }

  // The place is written after each change of what it keeps, never for the state it started from.
  let first = true;
  const stopPlaceWrites = effect(() => {
    const h = history.value;
    const snapshot: Place = {
      account: deps.account,
      history: { entries: [...h.entries], index: h.index },
      query: query.value,
      sort: sort.value,
      selected: selected.value,
      nowPlaying: nowPlaying.value,
    };
    if (first) first = false;
    else deps.writePlace(snapshot);
  });

  const model = {
    history,
    entry,
    view,
    filters,
    query,
    catalogQuery,
    sort,
    chosen,
    selected,
    nowPlaying,
    soundingId,
    dialog,
    menu,
    soundMenu,
    /** Opens a sound's menu under a button; the same sound's menu from the same place closes instead. */
    toggleSoundMenu(sound: Sample, button: Element): void {
      const r = button.getBoundingClientRect();
      const open = soundMenu.peek();
      soundMenu.value = open && open.sound.id === sound.id && open.x === r.left && open.y === r.bottom ? null : { sound, x: r.left, y: r.bottom, above: r.top };
    },
    /** The downloads panel. */
    downloadsOpen,
    toast,
    errorBanner,
    errorRetry,
    keys,
    /** What sound rows do on click, drag and menu entries (see soundActions.ts). */
    soundActions: soundActions as Readonly<SoundActions>,
    setSoundActions(partial: Partial<SoundActions>): void {
      Object.assign(soundActions, partial);
    },
    canGoBack: computed(() => canGoBack(history.value)),
    canGoForward: computed(() => canGoForward(history.value)),

    /** Opens a view: a new history entry, the search text cleared, the sort back to its default. */
    open(next: View, nextFilters: Partial<Filters> = {}): void {
      batch(() => {
        leaveView(pushEntry(history.peek(), { view: next, filters: { ...DEFAULT_FILTERS, ...nextFilters } }));
        sort.value = { ...DEFAULT_SORT };
      });
    },
    back(): void {
      leaveView(step(history.peek(), -1));
    },
    forward(): void {
      leaveView(step(history.peek(), 1));
    },
    /** Changes the current entry's filters in place. */
    setFilters(partial: Partial<Filters>): void {
      history.value = replaceCurrent(history.peek(), (e) => withFilters(e, partial));
    },
    /** Changes the current entry's view in place (a pack's folder, a vanished collection). */
    replaceView(next: View): void {
      history.value = replaceCurrent(history.peek(), (e) => ({ ...e, view: next }));
    },
    /** Opens a pack, or its MIDI page when a list showed it holds only MIDI files. */
    openPack(packId: number, keepFilters = false): void {
      const known = knownPacks.get(packId);
      if (known && known.sampleCount === 0 && known.midiCount > 0) model.open({ kind: "midiPack", packId });
      else model.open({ kind: "pack", packId }, keepFilters ? entry.peek().filters : {});
    },
    rememberPacks(packs: readonly Pack[]): void {
      for (const p of packs) knownPacks.set(p.id, p);
    },

    setQuery(text: string): void {
      const value = text.slice(0, SEARCH_MAX);
      query.value = value;
      if (searchTimer !== null) clearTimeout(searchTimer);
      searchTimer = setTimeout(() => {
        searchTimer = null;
        // The search figure is measured from this mark to the first result row painted.
        globalThis.performance?.mark?.("tallowmere-search");
        catalogQuery.value = value.trim();
      }, SEARCH_DELAY_MS);
    },

    showToast(message: string): void {
      toast.value = message;
      if (toastTimer !== null) clearTimeout(toastTimer);
      toastTimer = setTimeout(() => {
        toast.value = null;
        toastTimer = null;
      }, TOAST_MS);
    },
    /** Shows a failure in the banner; with `retry`, the banner offers "Try again". */
    showError(error: unknown, retry?: () => void): void {
      batch(() => {
        errorBanner.value = typeof error === "string" ? error : errorText(error);
        errorRetry.value = retry ?? null;
      });
    },
    dismissError(): void {
      batch(() => {
        errorBanner.value = null;
        errorRetry.value = null;
      });
    },
    openDialog(next: Dialog): void {
      batch(() => {
        menu.value = null;
        soundMenu.value = null;
        dialog.value = next;
      });
    },
    closeDialog(): void {
      dialog.value = null;
    },

    dispose(): void {
      stopPlaceWrites();
      keys.dispose();
      if (searchTimer !== null) clearTimeout(searchTimer);
      if (toastTimer !== null) clearTimeout(toastTimer);
    },
  };
  return model;
}

export type MainModel = ReturnType<typeof createMainModel>;
