// A list paged from the catalog. The list is identified by a key made of its
// parameters: a new key starts over at offset 0 and answers for an old key are
// dropped; one page is requested at a time; after a failure "Try again" asks
// for the next page again.
import { batch, signal } from "@preact/signals-core";
import { errorText } from "../lib/values";

export interface Page<T> {
  items: T[];
  hasMore: boolean;
  /** Kept from the first page only (the sound search's did-you-mean). */
  note?: string | null;
}

export type PageLoader<T> = (key: string, offset: number) => Promise<Page<T>>;

export function createPagedList<T>(load: PageLoader<T>) {
  const items = signal<readonly T[]>([]);
  const hasMore = signal(false);
  const loading = signal(false);
  const error = signal<string | null>(null);
  const note = signal<string | null>(null);
  let key: string | null = null;

  async function next(): Promise<void> {
    const asked = key;
    if (asked === null || loading.peek()) return;
    const offset = items.peek().length;
    batch(() => {
      loading.value = true;
      error.value = null;
    });
    try {
      const page = await load(asked, offset);
      if (asked !== key) return;
      batch(() => {
        items.value = offset === 0 ? page.items : [...items.peek(), ...page.items];
        hasMore.value = page.hasMore;
        if (offset === 0) note.value = page.note ?? null;
        loading.value = false;
      });
    } catch (e) {
      if (asked !== key) return;
      batch(() => {
        error.value = errorText(e);
        loading.value = false;
      });
    }
  }

  return {
    items,
    hasMore,
    loading,
    error,
    note,
    key: () => key,
    /** Starts the list over for a new key; the same key changes nothing. */
    setKey(nextKey: string | null): void {
      if (nextKey === key) return;
      key = nextKey;
      batch(() => {
        items.value = [];
        hasMore.value = false;
        loading.value = false;
        error.value = null;
        note.value = null;
      });
      if (nextKey !== null) void next();
    },
    loadMore(): void {
      if (hasMore.peek() && !error.peek()) void next();
    },
    retry(): void {
      void next();
    },
  };
}

export type PagedList<T> = ReturnType<typeof createPagedList<T>>;
