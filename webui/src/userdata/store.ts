// The user data store: one account's likes, collections, recent sounds, saved
// searches, downloaded-sounds list, jobs, kits and preferences, held in memory,
// merged with what the user changed before the document finished loading, and
// saved shortly after each change.
import { batch, computed, signal, type ReadonlySignal, type Signal } from "@preact/signals-core";
import { cut, errorText, isRecord } from "../lib/values";
import type { Bridge } from "../bridge/client";
import type { Sample } from "../catalog/records";
import {
  ACCOUNT_VERSION,
  DOCUMENT_VERSION,
  LIMITS,
  defaultAccountData,
  readAccountData,
  readSearchFilters,
  toStored,
  type AccountData,
  type Collection,
  type Job,
  type Kit,
  type PlayPrefs,
  type Prefs,
  type SavedSearch,
  type StoredSample,
} from "./document";

export const SAVE_INTERVAL_MS = 100;
export const BULK_SAVE_INTERVAL_MS = 1200;
export const SAVE_REFUSED_MESSAGE = "Could not save your likes and collections.";

export interface UserDataOptions {
  bridge: Pick<Bridge, "loadUserData" | "saveUserData">;
  /** Shows a message in the error banner. */
  onError: (message: string) => void;
  enabled: boolean;
  /** The signed-in e-mail; null in the offline view, where the document's last account is used. */
  owner: string | null;
  now?: () => number;
  random?: () => number;
}

/** The lists of the account data that views read through their own signal. */
export const SLICE_NAMES = ["likes", "library", "recent", "collections", "searches", "kits", "prefs", "jobs", "seenAt", "products", "dismissed"] as const;
export type SliceName = (typeof SLICE_NAMES)[number];
export type UserDataSlices = { readonly [K in SliceName]: ReadonlySignal<AccountData[K]> } & { likedIds: ReadonlySignal<ReadonlySet<string>> };

const withId = <T extends { id: string }>(list: T[], id: string) => list.findIndex((x) => x.id === id);

/** The loaded entries first, then the in-memory ones whose ids are not among them. */
function loadedFirst<T extends { id: string }>(loaded: T[], memory: T[]): T[] {
  const ids = new Set(loaded.map((x) => x.id));
  return [...loaded, ...memory.filter((x) => !ids.has(x.id))];
}

export function mergeAccountData(loaded: AccountData, memory: AccountData, prefsChanged: boolean): AccountData {
  const recentIds = new Set(memory.recent.map((s) => s.id));
  const dismissed = [...loaded.dismissed];
  for (const id of memory.dismissed) if (!dismissed.includes(id)) dismissed.push(id);
  return {
    likes: loadedFirst(loaded.likes, memory.likes),
    collections: loadedFirst(loaded.collections, memory.collections),
    searches: loadedFirst(loaded.searches, memory.searches).slice(-LIMITS.searches),
    library: loadedFirst(loaded.library, memory.library).slice(-LIMITS.library),
    jobs: loadedFirst(loaded.jobs, memory.jobs).slice(-LIMITS.jobs),
    kits: loadedFirst(loaded.kits, memory.kits).slice(-LIMITS.kits),
    products: { ...loaded.products, ...memory.products },
    dismissed: dismissed.slice(-LIMITS.dismissed),
    prefs: prefsChanged ? memory.prefs : loaded.prefs,
    recent: [...memory.recent, ...loaded.recent.filter((s) => !recentIds.has(s.id))].slice(0, LIMITS.recent),
    seenAt: Math.max(loaded.seenAt, memory.seenAt),
  };
}

export function createUserDataStore(options: UserDataOptions) {
  const now = options.now ?? (() => Date.now());
  const random = options.random ?? Math.random;
  let data: AccountData = defaultAccountData();
  let others: [string, unknown][] = [];
  let key = options.owner ?? "";
  let loaded = false;
  let changedBeforeLoad = false;
  let prefsChanged = false;
  let lastSave = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  let likedIds: Set<string> | null = null;
  const listeners = new Set<() => void>();

  // One signal per list: a change to one list wakes only the readers of that list.
  const slices = {} as { [K in SliceName]: Signal<AccountData[K]> };
  for (const name of SLICE_NAMES) (slices as Record<string, Signal<unknown>>)[name] = signal(data[name]);
  const likedSet = computed(() => new Set(slices.likes.value.map((s) => s.id)));

  const notify = () => {
    likedIds = null;
    batch(() => {
      for (const name of SLICE_NAMES) {
        const slice = slices[name] as Signal<unknown>;
        if (slice.peek() !== data[name]) slice.value = data[name];
      }
    });
    for (const fn of listeners) fn();
  };

  function schedule(bulk: boolean): void {
    if (disposed) return;
    if (timer !== null) clearTimeout(timer);
    const interval = bulk ? BULK_SAVE_INTERVAL_MS : SAVE_INTERVAL_MS;
    timer = setTimeout(() => void save(), Math.max(0, interval - (now() - lastSave)));
  }

  async function save(): Promise<void> {
    timer = null;
    if (!loaded) return;
    lastSave = now();
    const accounts: Record<string, unknown> = {};
    for (const [k, v] of others.slice(-LIMITS.otherAccounts)) accounts[k] = v;
    accounts[key] = { version: ACCOUNT_VERSION, ...data };
    const documentText = JSON.stringify({ version: DOCUMENT_VERSION, last: key, accounts });
    try {
      if (!(await options.bridge.saveUserData(documentText))) options.onError(SAVE_REFUSED_MESSAGE);
    } catch (e) {
      options.onError(errorText(e));
    }
  }

  /** Applies a change to the data, marks it and schedules the save. */
  function change(mutate: (d: AccountData) => AccountData, bulk = false): void {
    data = mutate(data);
    if (!loaded) changedBeforeLoad = true;
    notify();
    schedule(bulk);
  }

  function adopt(documentText: string): void {
    let loadedData: AccountData;
    try {
      loadedData = defaultAccountData();
      others = [];
      if (documentText !== "") {
        const raw: unknown = JSON.parse(documentText);
        if (!isRecord(raw)) {
          // not an object: defaults
        } else if (raw.version !== DOCUMENT_VERSION || !isRecord(raw.accounts)) {
          loadedData = readAccountData(raw);
        } else {
          if (options.owner === null) key = typeof raw.last === "string" ? raw.last : "";
          const entries = Object.entries(raw.accounts);
          let own = entries.find(([k]) => k === key);
          if (!own && key !== "") own = entries.find(([k]) => k === "");
          if (own) loadedData = readAccountData(own[1]);
          others = entries.filter((e) => e !== own);
        }
      }
    } catch (e) {
      options.onError(`Your likes and collections file is damaged: ${errorText(e)}`);
      loadedData = defaultAccountData();
      others = [];
    }
    loaded = true;
    if (changedBeforeLoad) {
      data = mergeAccountData(loadedData, data, prefsChanged);
      notify();
      schedule(false);
    } else {
      data = loadedData;
      notify();
    }
  }

  const ready: Promise<void> = options.enabled
    ? options.bridge.loadUserData().then(
        (documentText) => {
          if (!disposed) adopt(documentText);
        },
        (e) => options.onError(errorText(e)),
      )
    : Promise.resolve();

  const onPageHide = () => flush();
  if (typeof window !== "undefined") window.addEventListener("pagehide", onPageHide);

  /** Runs a pending save at once. */
  function flush(): void {
    if (timer === null) return;
    clearTimeout(timer);
    void save();
  }

  const newId = () => {
    let tail = "";
    for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
    return `${now().toString(36)}-${tail}`;
  };

  const updateCollection = (id: string, fn: (c: Collection) => Collection | null) => {
    const i = withId(data.collections, id);
    if (i < 0) return;
    const next = fn(data.collections[i]);
    if (next === null) return;
    change((d) => ({ ...d, collections: d.collections.map((c, j) => (j === i ? next : c)) }));
  };

  return {
    ready,
    /** Signals per list, for views; the plain readers below are for code outside a render. */
    slices: { ...slices, likedIds: likedSet } as UserDataSlices,
    isLoaded: () => loaded,
    ownerKey: () => key,
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    flush,
    dispose(): void {
      flush();
      disposed = true;
      listeners.clear();
      if (typeof window !== "undefined") window.removeEventListener("pagehide", onPageHide);
    },
    newId,

    prefs: (): Prefs => data.prefs,
    setPrefs(partial: Partial<Omit<Prefs, "play">>): void {
      prefsChanged = true;
      change((d) => ({ ...d, prefs: { ...d.prefs, ...partial } }));
    },
    setPlayPrefs(partial: Partial<PlayPrefs>): void {
      prefsChanged = true;
      change((d) => ({ ...d, prefs: { ...d.prefs, play: { ...d.prefs.play, ...partial } } }));
    },

    recent: (): readonly StoredSample[] => data.recent,
    addRecent(sample: Sample): void {
      if (data.recent[0]?.id === sample.id) return;
      const stored = toStored(sample);
      change((d) => ({ ...d, recent: [stored, ...d.recent.filter((s) => s.id !== sample.id)].slice(0, LIMITS.recent) }));
    },
    clearRecent(): void {
      change((d) => ({ ...d, recent: [] }));
    },

    searches: (): readonly SavedSearch[] => data.searches,
    saveSearch(name: string, query: string, filters: Record<string, unknown>): string {
      const search: SavedSearch = {
        id: newId(),
        name: cut(name.trim(), 80),
        query: cut(query, 100),
        filters: readSearchFilters(filters),
      };
      change((d) => ({ ...d, searches: [...d.searches, search].slice(-LIMITS.searches) }));
      return search.id;
    },
    deleteSearch(id: string): void {
      if (withId(data.searches, id) < 0) return;
      change((d) => ({ ...d, searches: d.searches.filter((s) => s.id !== id) }));
    },

    library: (): readonly StoredSample[] => data.library,
    addToLibrary(samples: Sample[]): void {
      const have = new Set(data.library.map((s) => s.id));
      const added: StoredSample[] = [];
      for (const s of samples) {
        if (have.has(s.id)) continue;
        have.add(s.id);
        added.push(toStored(s, false));
      }
      if (added.length === 0) return;
      change((d) => ({ ...d, library: [...d.library, ...added].slice(-LIMITS.library) }), true);
    },

    jobs: (): readonly Job[] => data.jobs,
    putJob(job: Job): void {
      change((d) => ({ ...d, jobs: [...d.jobs.filter((j) => j.id !== job.id), { ...job }].slice(-LIMITS.jobs) }), true);
    },
    removeJob(id: string): void {
      if (withId(data.jobs, id) < 0) return;
      change((d) => ({ ...d, jobs: d.jobs.filter((j) => j.id !== id) }), true);
    },

    kits: (): readonly Kit[] => data.kits,
    saveKit(kit: Kit): void {
      const copy: Kit = { ...kit, pads: [...kit.pads] };
      change((d) => {
        const i = withId(d.kits, kit.id);
        if (i >= 0) return { ...d, kits: d.kits.map((k, j) => (j === i ? copy : k)) };
        return { ...d, kits: [...d.kits, copy].slice(-LIMITS.kits) };
      });
    },
    deleteKit(id: string): void {
      if (withId(data.kits, id) < 0) return;
      change((d) => ({ ...d, kits: d.kits.filter((k) => k.id !== id) }));
    },

    seenAt: () => data.seenAt,
    markSeen(time: number): void {
      if (!(time > data.seenAt)) return;
      change((d) => ({ ...d, seenAt: time }));
    },

    likes(): ReadonlySet<string> {
      likedIds ??= new Set(data.likes.map((s) => s.id));
      return likedIds;
    },
    likedSamples: (): readonly StoredSample[] => data.likes,
    toggleLike(sample: Sample): void {
      const liked = data.likes.some((s) => s.id === sample.id);
      change((d) => ({
        ...d,
        likes: liked ? d.likes.filter((s) => s.id !== sample.id) : [...d.likes, toStored(sample)],
      }));
    },

    dismissed: (): readonly number[] => data.dismissed,
    dismiss(id: number): void {
      change((d) => ({ ...d, dismissed: [...d.dismissed.filter((x) => x !== id), id].slice(-LIMITS.dismissed) }));
    },

    productVersions: (): Readonly<Record<string, string>> => data.products,
    markProductDownloaded(productId: number | string, version: string): void {
      change((d) => ({ ...d, products: { ...d.products, [String(productId)]: cut(version, 40) } }));
    },

    collections: (): readonly Collection[] => data.collections,
    createCollection(name: string, sample?: Sample): string {
      const collection: Collection = { id: newId(), name: cut(name.trim(), 80), samples: sample ? [toStored(sample)] : [] };
      change((d) => ({ ...d, collections: [...d.collections, collection] }));
      return collection.id;
    },
    renameCollection(id: string, name: string): void {
      updateCollection(id, (c) => ({ ...c, name: cut(name.trim(), 80) }));
    },
    deleteCollection(id: string): void {
      if (withId(data.collections, id) < 0) return;
      change((d) => ({ ...d, collections: d.collections.filter((c) => c.id !== id) }));
    },
    addToCollection(id: string, sample: Sample): void {
      updateCollection(id, (c) =>
        c.samples.some((s) => s.id === sample.id) ? null : { ...c, samples: [...c.samples, toStored(sample)] },
      );
    },
    removeFromCollection(id: string, sampleId: string): void {
      updateCollection(id, (c) =>
        c.samples.some((s) => s.id === sampleId) ? { ...c, samples: c.samples.filter((s) => s.id !== sampleId) } : null,
      );
    },
  };
}

export type UserDataStore = ReturnType<typeof createUserDataStore>;
