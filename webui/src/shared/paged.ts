// A list paged from the catalog. The list is identified by a key made of its
// parameters: a new key starts over at offset 0 and answers for an old key are
// dropped; one page is requested at a time; after a failure "Try again" asks
// for the next page again. A list made with `keepWhileLoading` keeps showing the
// old key's items, marked `stale`, until the new key's first page arrives, so a
// new search swaps its rows in place instead of emptying the list in between.
import { batch, signal } from "@preact/signals-core";
import { errorText } from "../lib/values";

export interface Page<T> {
  items: T[];
  hasMore: boolean;
  /** Kept from the first page only (the sound search's did-you-mean). */
  note?: string | null;
}

export type PageLoader<T> = (key: string, offset: number) => Promise<Page<T>>;

export interface PagedOptions {
  keepWhileLoading?: boolean;
}

export function createPagedList<T>(load: PageLoader<T>, options: PagedOptions = {}) {
  const items = signal<readonly T[]>([]);
  const stale = signal(false);
  const hasMore = signal(false);
  const loading = signal(false);
  const error = signal<string | null>(null);
  const note = signal<string | null>(null);
  let key: string | null = null;

  async function next(): Promise<void> {
    const asked = key;
    if (asked === null || loading.peek()) return;
    const offset = stale.peek() ? 0 : items.peek().length;
    batch(() => {
      loading.value = true;
      error.value = null;
    });
    try {
      const page = await load(asked, offset);
      if (asked !== key) return;
      batch(() => {
        items.value = offset === 0 ? page.items : [...items.peek(), ...page.items];
        stale.value = false;
        hasMore.value = page.hasMore;
        if (offset === 0) note.value = page.note ?? null;
        loading.value = false;
      });
    } catch (e) {
      if (asked !== key) return;
      batch(() => {
        error.value = errorText(e);
        loading.value = false;
        if (stale.peek()) {
          items.value = [];
          stale.value = false;
        }
      });
    }
  }

  return {
    items,
    stale,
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
        const keep = options.keepWhileLoading === true && nextKey !== null && items.peek().length > 0;
        if (!keep) items.value = [];
        stale.value = keep;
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
