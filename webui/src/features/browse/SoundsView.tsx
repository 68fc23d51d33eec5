// The catalog-wide sound search: paged from the catalog, 300 ms after typing.
import { useSignalEffect } from "@preact/signals";
import { useMemo } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import type { QueryValue } from "../../catalog/client";
import { soundSearchParams } from "../../model/soundQuery";
import { useMain } from "../../shared/main";
import { createPagedList } from "../../shared/paged";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { SoundList } from "../../shared/ui/SoundList";
import { ViewHeader } from "./ViewHeader";

export const SOUND_PAGE = 100;
const TITLES = { all: "All Sounds", loop: "Loops", oneshot: "One-shots" } as const;

/** The search parameters of the catalog's sound search. */
export const searchParams = soundSearchParams;

export function SoundsView() {
  const { model, catalog } = useMain();
  const q = model.catalogQuery.value;
  const filters = model.filters.value;
  const list = useMemo(
    () =>
      createPagedList<Sample>(async (key, offset) => {
        const page = await catalog.samples([...(JSON.parse(key) as [string, QueryValue][]), ["offset", offset], ["limit", SOUND_PAGE]]);
        return { items: page.samples, hasMore: page.hasMore, note: page.didYouMean };
      }, { keepWhileLoading: true }),
    [],
  );
  // A signal effect runs as soon as the delayed search text changes, not after the next paint.
  useSignalEffect(() => list.setKey(JSON.stringify(searchParams(model.catalogQuery.value, model.filters.value, model.sort.value))));
  const suggestion = list.note.value;
  const items = list.items.value;
  return (
    <section class="view">
      <ViewHeader title={TITLES[filters.type]} subtitle="Every sound from every pack" />
      {suggestion && q && <p class="did-you-mean">{`Showing results for ${suggestion} — nothing matched “${q}”.`}</p>}
      {items.length === 0 && list.error.value ? (
        <ErrorRetry message={list.error.value} onRetry={list.retry} />
      ) : (
        <SoundList sounds={items} source="catalog" soundsView hasMore={list.hasMore.value} loading={list.loading.value} stale={list.stale.value} onEnd={list.loadMore} />
      )}
      {items.length > 0 && list.error.value && <ErrorRetry message={list.error.value} onRetry={list.retry} />}
    </section>
  );
}
