// A paged grid of packs: a pack search, a home section or the MIDI packs.
import { useEffect, useMemo } from "preact/hooks";
import type { Pack } from "../../catalog/records";
import { useMain } from "../../shared/main";
import { createPagedList } from "../../shared/paged";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { useWhenVisible } from "../../shared/ui/useVisible";
import { PackCard } from "./PackCard";

export const PACK_PAGE = 60;

export interface PackListQuery {
  section?: string;
  midi?: boolean;
  q: string;
}

export function PackGrid({ query, emptyText }: { query: PackListQuery; emptyText: string }) {
  const { model, catalog } = useMain();
  const list = useMemo(
    () =>
      createPagedList<Pack>(async (_key, offset) => {
        const page = await catalog.packs({ q: query.q || undefined, section: query.section, midi: query.midi ? 1 : undefined, offset, limit: PACK_PAGE });
        model.rememberPacks(page.packs);
        return { items: page.packs, hasMore: page.hasMore };
      }),
    [query.section, query.midi, query.q],
  );
  useEffect(() => list.setKey(JSON.stringify([query.section ?? "", !!query.midi, query.q])), [list]);
  const end = useWhenVisible<HTMLDivElement>(() => list.loadMore(), list.hasMore.value && !list.loading.value);
  const items = list.items.value;
  const error = list.error.value;
  if (items.length === 0) {
    if (error) return <ErrorRetry message={error} onRetry={list.retry} />;
    return <p class="empty-state">{list.loading.value || list.key() === null ? "Loading packs…" : emptyText}</p>;
  }
  return (
    <>
      <div class="pack-grid">
        {items.map((p) => (
          <PackCard key={p.id} pack={p} />
        ))}
      </div>
      <div ref={end} class="list-end">
        {list.loading.value && <span class="muted">Loading more…</span>}
        {error && <ErrorRetry message={error} onRetry={list.retry} />}
      </div>
    </>
  );
}
