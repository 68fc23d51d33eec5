// The catalog-wide sound search: paged from the catalog, 300 ms after typing.
import { useSignalEffect } from "@preact/signals";
import { useMemo } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import type { QueryValue } from "../../catalog/client";
import type { Filters, Sort } from "../../model/types";
import { useMain } from "../../shared/main";
import { createPagedList } from "../../shared/paged";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { SoundList } from "../../shared/ui/SoundList";
import { useWhenVisible } from "../../shared/ui/useVisible";
import { ViewHeader } from "./ViewHeader";

export const SOUND_PAGE = 100;
const TITLES = { all: "All Sounds", loop: "Loops", oneshot: "One-shots" } as const;

const wholeBpm = (v: string) => (/^\d+$/.test(v.trim()) && +v >= 1 && +v <= 999 ? v.trim() : undefined);

/** The search parameters of the catalog's sound search, in the order it documents. */
export function searchParams(q: string, f: Filters, sort: Sort): [string, QueryValue][] {
  return [
    ["q", q],
    ["exclude", f.exclude.trim()],
    ["type", f.type === "all" ? undefined : f.type],
    ["key", f.key || undefined],
    ["tag", f.tag],
    ["bpmMin", wholeBpm(f.bpmMin)],
    ["bpmMax", wholeBpm(f.bpmMax)],
    ["category", f.category],
    ["packId", /^\d+$/.test(f.packId) && +f.packId > 0 ? f.packId : undefined],
    ["sort", sort.field],
    ["dir", sort.ascending ? "asc" : "desc"],
  ];
}

export function SoundsView() {
  const { model, catalog } = useMain();
  const q = model.catalogQuery.value;
  const filters = model.filters.value;
  const list = useMemo(
    () =>
      createPagedList<Sample>(async (key, offset) => {
        const page = await catalog.samples([...(JSON.parse(key) as [string, QueryValue][]), ["offset", offset], ["limit", SOUND_PAGE]]);
        return { items: page.samples, hasMore: page.hasMore, note: page.didYouMean };
      }),
    [],
  );
  // A signal effect runs as soon as the delayed search text changes, not after the next paint.
  useSignalEffect(() => list.setKey(JSON.stringify(searchParams(model.catalogQuery.value, model.filters.value, model.sort.value))));
  const end = useWhenVisible<HTMLDivElement>(() => list.loadMore(), list.hasMore.value && !list.loading.value);
  const suggestion = list.note.value;
  const anyFilter = q !== "" || Object.entries(filters).some(([k, v]) => k !== "type" && v !== "");
  const items = list.items.value;
  return (
    <section class="view">
      <ViewHeader
        title={TITLES[filters.type]}
        subtitle="Every sound from every pack"
        actions={
          anyFilter && (
            <button class="secondary" onClick={() => model.openDialog({ kind: "saveSearch" })}>
              Save search
            </button>
          )
        }
      />
      <div class="segmented" role="group" aria-label="Type">
        {(["all", "loop", "oneshot"] as const).map((t) => (
          <button key={t} class={filters.type === t ? "on" : ""} aria-pressed={filters.type === t} onClick={() => model.setFilters({ type: t })}>
            {t === "all" ? "All" : t === "loop" ? "Loops" : "One-shots"}
          </button>
        ))}
      </div>
      {suggestion && q && <p class="did-you-mean">{`Showing results for ${suggestion} — nothing matched “${q}”.`}</p>}
      {items.length === 0 && list.error.value ? (
        <ErrorRetry message={list.error.value} onRetry={list.retry} />
      ) : (
        <SoundList sounds={items} hasMore={list.hasMore.value} loading={list.loading.value} filtered={anyFilter} endRef={end} />
      )}
      {items.length > 0 && list.error.value && <ErrorRetry message={list.error.value} onRetry={list.retry} />}
    </section>
  );
}
