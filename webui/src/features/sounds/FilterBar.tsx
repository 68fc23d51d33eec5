// The filter bar above every sound list.
import { memo } from "preact/compat";
import { useMemo } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import { anyFilterSet, KEY_NAMES, SORT_OPTIONS, sortFor } from "../../model/soundQuery";
import { DEFAULT_FILTERS, type Filters, type SortField } from "../../model/types";
import { useMain } from "../../shared/main";
import { CategoryMenu } from "./CategoryMenu";
import { categoryTree } from "./categoryMenu";
import { listDataOf, packsOf } from "./listData";

const TYPES = [["all", "All"], ["loop", "Loops"], ["oneshot", "One-shots"]] as const;

/** Memoised: it follows the filters through signals, not the list's re-renders (each keystroke). */
export const FilterBar = memo(function FilterBar({
  sounds,
  soundsView,
  packPage,
  offline = false,
}: {
  sounds: readonly Sample[];
  soundsView: boolean;
  packPage: boolean;
  offline?: boolean;
}) {
  const { model, catalog } = useMain();
  const f = model.filters.value;
  // Asked when the list opens; a failure shows in the banner with "Try again", except in the
  // offline library, whose page already says the catalog cannot be reached.
  const data = useMemo(() => listDataOf(catalog, offline ? undefined : (message, retry) => model.showError(message, retry)), [catalog, offline]);
  const catalogCategories = data.categories.value;
  const tree = useMemo(
    () => (soundsView ? categoryTree(catalogCategories) : categoryTree(catalogCategories, [...new Set(sounds.map((s) => s.category).filter(Boolean))])),
    [soundsView, catalogCategories, sounds],
  );
  const catalogPacks = data.packs.value;
  const packs = useMemo(() => (catalogPacks.length > 0 || packPage ? catalogPacks : packsOf(sounds)), [catalogPacks, packPage, sounds]);
  const set = (partial: Partial<Filters>) => model.setFilters(partial);
  const anyFilter = anyFilterSet(f, !soundsView);
  const bpmField = (name: "bpmMin" | "bpmMax", label: string) => (
    <input
      class="bpm-field"
      type="number"
      min={1}
      max={999}
      inputMode="numeric"
      placeholder={label}
      aria-label={`BPM ${label}`}
      value={f[name]}
      onInput={(e) => set({ [name]: e.currentTarget.value.replace(/\D/g, "").slice(0, 3) })}
    />
  );
  return (
    <div class="filter-bar" role="group" aria-label="Filters">
      <div class="segmented" role="group" aria-label="Type">
        {TYPES.map(([t, label]) => (
          <button key={t} class={f.type === t ? "on" : ""} aria-pressed={f.type === t} onClick={() => set({ type: t })}>
            {label}
          </button>
        ))}
      </div>
      <CategoryMenu tree={tree} value={f.category} onChange={(category) => set({ category })} />
      <select aria-label="Key" value={f.key} onChange={(e) => set({ key: e.currentTarget.value, ...(e.currentTarget.value ? {} : { compatible: "" }) })}>
        <option value="">Key</option>
        {KEY_NAMES.map((k) => (
          <option key={k} value={k}>
            {k}
          </option>
        ))}
      </select>
      {f.key && (
        <label class="check" title="Also keys that mix well (circle of fifths)">
          <input type="checkbox" checked={f.compatible === "1"} onChange={(e) => set({ compatible: e.currentTarget.checked ? "1" : "" })} />+ compatible
        </label>
      )}
      <span class="bpm-range">
        BPM {bpmField("bpmMin", "min")}–{bpmField("bpmMax", "max")}
      </span>
      {!packPage && (
        <select aria-label="Pack" value={f.packId} onChange={(e) => set({ packId: e.currentTarget.value })}>
          <option value="">Pack</option>
          {packs.map((p) => (
            <option key={p.id} value={String(p.id)}>
              {p.name}
            </option>
          ))}
        </select>
      )}
      <input
        class="exclude-field"
        type="text"
        placeholder="Without…"
        title="Leave out sounds with these words"
        aria-label="Without…"
        maxLength={60}
        value={f.exclude}
        onInput={(e) => set({ exclude: e.currentTarget.value.slice(0, 60) })}
      />
      {f.tag && (
        <button class="chip" title="Remove this mood filter" onClick={() => set({ tag: "" })}>
          {`${f.tag} ✕`}
        </button>
      )}
      {soundsView && (
        <select aria-label="Sort" value={model.sort.value.field} onChange={(e) => (model.sort.value = sortFor(e.currentTarget.value as SortField))}>
          {SORT_OPTIONS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      )}
      {soundsView && (anyFilter || model.query.value.trim() !== "") && (
        <button class="secondary" onClick={() => model.openDialog({ kind: "saveSearch" })}>
          Save search
        </button>
      )}
      {anyFilter && (
        <button class="link" onClick={() => set({ ...DEFAULT_FILTERS, ...(soundsView ? { type: f.type } : {}) })}>
          Clear filters
        </button>
      )}
    </div>
  );
});
