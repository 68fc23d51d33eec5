// Every list of sounds in the main window: the filter bar, the count, the
// sortable header, the virtual rows with their gestures, the sound menu and
// the selection bar. Local lists are filtered and sorted here; the
// catalog-wide search arrives filtered and sorted by the catalog.
import type { RefObject } from "preact";
import { memo } from "preact/compat";
import { useComputed, type ReadonlySignal } from "@preact/signals";
import { useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Downloads } from "../../model/downloads";
import type { Sample } from "../../catalog/records";
import { inTextField } from "../../model/keys";
import { chooseByClick, movedEnough } from "../../model/selection";
import { anyFilterSet, soundMatcher, sortAfterHeader, sortSounds } from "../../model/soundQuery";
import type { SortField } from "../../model/types";
import { useMain } from "../../shared/main";
import { PlayerContext } from "../player/context";
import { count } from "../../shared/ui/format";
import type { SoundListProps } from "../../shared/ui/SoundList";
import { ROW_HEIGHT } from "../../shared/ui/virtualRange";
import { FilterBar } from "./FilterBar";
import { SelectionBar } from "./SelectionBar";
import { SoundMenu } from "./SoundMenu";
import { SoundRow } from "./SoundRow";
import { useRowRange } from "./useRowRange";
import "./sounds.css";

/** Rows from the end at which the next page is asked for. */
export const PAGE_AHEAD_ROWS = 20;

/** The names of the columns without a sort, for assistive technology only. */
const HIDDEN_HEADS: Record<number, string> = { 0: "Cover", 1: "Type", 3: "Waveform", 7: "Actions" };

const COLUMNS: [string, SortField | null][] = [["", null], ["", null], ["Filename", "name"], ["", null], ["Time", "duration"], ["Key", "key"], ["BPM", "bpm"], ["", null]];

const Header = memo(function Header() {
  const { model } = useMain();
  const sort = model.sort.value;
  return (
    <div class="sound-header" role="row" aria-rowindex={1}>
      {COLUMNS.map(([label, field], i) =>
        field ? (
          <span key={i} role="columnheader" aria-sort={sort.field === field ? (sort.ascending ? "ascending" : "descending") : undefined}>
            <button class={sort.field === field ? "sort-head on" : "sort-head"} onClick={() => (model.sort.value = sortAfterHeader(model.sort.peek(), field))}>
              {label}
              {sort.field === field ? (sort.ascending ? " ↑" : " ↓") : ""}
            </button>
          </span>
        ) : (
          <span key={i} role="columnheader">
            <span class="visually-hidden">{HIDDEN_HEADS[i]}</span>
          </span>
        ),
      )}
    </div>
  );
});

interface RowsProps {
  shown: readonly Sample[];
  listRef: RefObject<HTMLUListElement | null>;
  chosen: ReadonlySet<string>;
  selectedId: string | null;
  playingId: string | null;
  liked: ReadonlySet<string>;
  coverUrl: (packId: number) => string;
  downloads: Downloads;
  onNearEnd?: () => void;
  likeOnly: boolean;
  /** The player's current sound and its played share, for that row's waveform. */
  currentId: string | null;
  progress: ReadonlySignal<number> | null;
  theme: string;
  /** The row that is the list's tab stop. */
  focusIndex: number;
}

/** The drawn rows alone follow scrolling, so a scroll re-renders nothing else. */
function Rows({ shown, listRef, chosen, selectedId, playingId, liked, coverUrl, downloads, onNearEnd, likeOnly, currentId, progress, theme, focusIndex }: RowsProps) {
  const range = useRowRange(shown.length, listRef);
  // The next page, when the drawn rows come within 20 of the end.
  useEffect(() => {
    if (onNearEnd && shown.length > 0 && range[1] >= shown.length - PAGE_AHEAD_ROWS) onNearEnd();
  }, [range[1], shown.length, onNearEnd]);
  // Rows are recycled: a row that scrolls out is drawn again as the one that
  // scrolls in, and a new search draws over the rows in place, so only the
  // texts change instead of whole rows being built and laid out anew.
  const slots = range[2];
  return (
    <>
      {shown.slice(range[0], range[1]).map((s, i) => (
        <SoundRow
          key={(range[0] + i) % slots}
          sound={s}
          index={range[0] + i}
          chosen={chosen.has(s.id)}
          selected={selectedId === s.id}
          playing={playingId === s.id}
          liked={liked.has(s.id)}
          coverUrl={coverUrl(s.packId)}
          downloads={downloads}
          likeOnly={likeOnly}
          progress={currentId === s.id ? progress : null}
          theme={theme}
          active={range[0] + i === focusIndex}
        />
      ))}
    </>
  );
}

/** The shown sounds' ids and a lookup by id, made on first use: typing into the filter changes the list on every key. */
function listLookup(shown: readonly Sample[]) {
  let ids: string[] | null = null;
  let map: Map<string, Sample> | null = null;
  return {
    ids: () => (ids ??= shown.map((s) => s.id)),
    byId: (id: string) => (map ??= new Map(shown.map((s) => [s.id, s]))).get(id),
  };
}

interface Press {
  id: string;
  x: number;
  y: number;
  pointer: number;
  dragging: boolean;
}

export function SoundListView(props: SoundListProps) {
  const { model, store, catalog, downloads } = useMain();
  const { sounds, source = "local", soundsView = false, packPage = false, offline = false } = props;
  const query = model.query.value;
  const filters = model.filters.value;
  const sort = model.sort.value;
  // Sorted once per list and order; each keystroke only filters the sorted list.
  const sorted = useMemo(() => (source === "catalog" ? sounds : sortSounds(sounds, sort, props.receivedOrder)), [sounds, source, sort, props.receivedOrder]);
  const shown = useMemo(() => (source === "catalog" ? sorted : sorted.filter(soundMatcher(filters, query))), [sorted, source, filters, query]);
  useEffect(() => model.soundActions.onListShown(shown), [shown]);
  const lookup = useMemo(() => listLookup(shown), [shown]);
  const ref = useRef<HTMLUListElement>(null);
  const chosen = model.chosen.value;
  const anchor = useRef<string | null>(null);
  const press = useRef<Press | null>(null);
  const dragEnded = useRef(false);
  const menu = model.soundMenu.value;
  // The list's one tab stop: the row last moved to or clicked, else the selected sound's, else the first.
  const [focusAt, setFocusAt] = useState<number | null>(null);
  const selectedAt = useMemo(() => shown.findIndex((s) => s.id === model.selected.peek()?.id), [shown]);
  const focusIndex = Math.min(shown.length - 1, Math.max(0, focusAt ?? selectedAt));
  const liked = store.slices.likedIds.value;
  const playingId = model.soundingId.value;
  const selectedId = model.selected.value?.id ?? null;
  // Lists drawn outside the player (tests of the list alone) show still waveforms.
  const player = useContext(PlayerContext)?.player ?? null;
  const currentId = player?.current.value?.id ?? null;
  const theme = useComputed(() => store.slices.prefs.value.theme).value;

  // Back to the top when the view, its filters, the search text or the sort change.
  const listKey = JSON.stringify([model.entry.value.view, filters, query, sort]);
  const firstKey = useRef(listKey);
  useEffect(() => {
    if (firstKey.current === listKey) return;
    firstKey.current = listKey;
    const scroller = ref.current?.closest<HTMLElement>(".content");
    if (scroller) scroller.scrollTop = 0;
  }, [listKey]);

  // The selected sound's row is brought into view.
  useEffect(() => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>(".content");
    const index = selectedId === null ? -1 : shown.findIndex((s) => s.id === selectedId);
    if (!list || !scroller || index < 0) return;
    const rowTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + index * ROW_HEIGHT;
    if (rowTop < 0) scroller.scrollTop += rowTop;
    else if (rowTop + ROW_HEIGHT > scroller.clientHeight) scroller.scrollTop += rowTop + ROW_HEIGHT - scroller.clientHeight;
  }, [selectedId]);

  // Ctrl+A chooses every sound of the list; Escape clears the choice.
  const latest = useRef(lookup);
  latest.current = lookup;
  useEffect(
    () =>
      model.keys.add((e) => {
        if (offline || model.dialog.peek() || inTextField(e)) return false;
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
          model.chosen.value = new Set(latest.current.ids());
          return true;
        }
        if (e.key === "Escape" && model.chosen.peek().size > 0) {
          model.chosen.value = new Set();
          return true;
        }
        return false;
      }),
    [],
  );

  const closeMenu = () => (model.soundMenu.value = null);

  /** Moves the tab stop to a row, bringing it into view and focusing it once it is drawn. */
  const focusRow = (index: number) => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>(".content");
    const at = Math.min(shown.length - 1, Math.max(0, index));
    setFocusAt(at);
    if (!list || at < 0) return;
    if (scroller && scroller.clientHeight > 0) {
      const rowTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + at * ROW_HEIGHT;
      if (rowTop < 0) scroller.scrollTop += rowTop;
      else if (rowTop + ROW_HEIGHT > scroller.clientHeight) scroller.scrollTop += rowTop + ROW_HEIGHT - scroller.clientHeight;
    }
    let tries = 0;
    const focus = () => {
      const row = list.querySelector<HTMLElement>(`.sound-row[data-index="${at}"]`);
      if (row) row.focus();
      else if (tries++ < 10) requestAnimationFrame(focus);
    };
    focus();
  };

  // Rows are drawn anew when the list's size changes: a focus they drop on the page goes back
  // to the tab stop's row.
  const hadFocus = useRef(false);
  useEffect(() => {
    const list = ref.current;
    const now = document.activeElement as HTMLElement | null;
    if (!list) return;
    if (hadFocus.current && (!now || now === document.body)) list.querySelector<HTMLElement>(`.sound-row[data-index="${focusIndex}"]`)?.focus();
  });

  /** Keys on a focused row (ROW_KEYS): arrows, Home, End and the pages move and play; Enter plays; Space plays or stops;
   *  L, D and E like, download and edit it; M, the menu key or Shift+F10 open its menu. */
  const onRowKey = (e: KeyboardEvent) => {
    const rowEl = e.target as HTMLElement;
    if (!rowEl.classList?.contains("sound-row") || e.altKey || e.ctrlKey || e.metaKey) return;
    const index = Number(rowEl.dataset.index);
    const sound = lookup.byId(rowEl.dataset.id ?? "");
    if (!sound) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const page = Math.max(1, Math.floor((ref.current?.closest(".content")?.clientHeight ?? 560) / ROW_HEIGHT) - 1);
    const moves: Record<string, number> = { ArrowDown: index + 1, ArrowUp: index - 1, Home: 0, End: shown.length - 1, PageDown: index + page, PageUp: index - page };
    if (key in moves && !e.shiftKey) {
      // Moving is auditioning: the row moved to is selected and plays, as Down and Up do window-wide.
      const to = Math.min(shown.length - 1, Math.max(0, moves[key]));
      focusRow(to);
      if (to !== index) model.soundActions.onAudition(shown[to]);
    }
    else if (key === "Enter") {
      if (model.soundingId.peek() !== sound.id) model.soundActions.onPlay(sound);
    } else if (key === " ") model.soundActions.onPlay(sound);
    else if (offline && key !== "l") return;
    else if (key === "l") store.toggleLike(sound);
    else if (key === "d") void downloads.downloadSound(sound);
    else if (key === "e") model.soundActions.onEdit(sound);
    else if (key === "m" || key === "ContextMenu" || (key === "F10" && e.shiftKey)) {
      const button = rowEl.querySelector('[data-act="menu"]');
      if (button) model.toggleSoundMenu(sound, button);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const soundAt = (target: EventTarget | null): Sample | undefined => {
    const row = (target as Element | null)?.closest?.<HTMLElement>(".sound-row");
    return row ? lookup.byId(row.dataset.id ?? "") : undefined;
  };

  /** Buttons inside a row do their own thing; a press elsewhere on it is a click or a drag. */
  const onButton = (e: MouseEvent, sound: Sample) => {
    const button = (e.target as Element).closest<HTMLElement>("[data-act]");
    if (!button) return false;
    const act = button.dataset.act;
    if (act === "download") void downloads.downloadSound(sound);
    else if (act === "seek") {
      const box = button.getBoundingClientRect();
      if (box.width > 0) model.soundActions.onSeek(sound, Math.min(1, Math.max(0, (e.clientX - box.left) / box.width)));
    }
    else if (act === "like") store.toggleLike(sound);
    else if (act === "category") model.setFilters({ category: button.dataset.value ?? "" });
    else if (act === "tag") model.setFilters({ tag: button.dataset.value ?? "" });
    else if (act === "menu") model.toggleSoundMenu(sound, button);
    return true;
  };

  // A drag may start anywhere on a row but its action buttons: its name and
  // tags too (a plain click on a tag still filters by it).
  const onPointerDown = (e: PointerEvent) => {
    const sound = soundAt(e.target);
    dragEnded.current = false;
    if (!sound || e.button !== 0 || (e.target as Element).closest(".row-actions button")) return;
    press.current = { id: sound.id, x: e.clientX, y: e.clientY, pointer: e.pointerId, dragging: false };
  };
  const onPointerMove = (e: PointerEvent) => {
    const p = press.current;
    if (!p || p.dragging || p.pointer !== e.pointerId || !movedEnough(e.clientX - p.x, e.clientY - p.y)) return;
    p.dragging = true;
    dragEnded.current = true;
    const sound = lookup.byId(p.id);
    if (!sound) return;
    const chosenNow = model.chosen.peek();
    const dragged = chosenNow.has(sound.id) ? shown.filter((s) => chosenNow.has(s.id)) : [sound];
    model.soundActions.onDragStart(dragged, e);
  };
  const onPointerUp = (e: PointerEvent) => {
    const p = press.current;
    press.current = null;
    if (!p || p.dragging || p.pointer !== e.pointerId) return;
    const sound = lookup.byId(p.id);
    const at = Number((e.target as Element).closest<HTMLElement>(".sound-row")?.dataset.index);
    if (Number.isInteger(at)) setFocusAt(at);
    // A tag's own click filters by it.
    if (!sound || (e.target as Element).closest("[data-act]")) return;
    if (!offline && (e.ctrlKey || e.metaKey || e.shiftKey)) {
      const next = chooseByClick({ chosen: model.chosen.peek(), anchor: anchor.current }, latest.current.ids(), sound.id, e.shiftKey ? "range" : "toggle");
      anchor.current = next.anchor;
      model.chosen.value = next.chosen;
    } else model.soundActions.onPlay(sound);
  };
  const onClick = (e: MouseEvent) => {
    // The click that ends a drag is not a click on what the drag started on.
    if (dragEnded.current) {
      dragEnded.current = false;
      return;
    }
    const sound = soundAt(e.target);
    if (sound) onButton(e, sound);
  };

  const anyFilter = query.trim() !== "" || anyFilterSet(filters, false);
  const countText = props.stale ? "Searching…" : props.loading && shown.length === 0 ? "Loading…" : count(shown.length, "sound").replace(/^([\d,]+)/, props.hasMore ? "$1+" : "$1");
  let body;
  if (shown.length === 0) {
    const filteredOut = anyFilter || (source === "local" && sounds.length > 0);
    const text = props.loading
      ? "Loading sounds…"
      : filteredOut
        ? offline
          ? "Nothing matches."
          : "No sounds match these filters."
        : props.emptyText ?? "No sounds here yet.";
    body = <p class="empty-state">{text}</p>;
  } else {
    body = (
      <div
        class={props.stale ? "sound-table stale" : "sound-table"}
        role="grid"
        aria-label="Sounds"
        aria-rowcount={shown.length + 1}
        aria-multiselectable={offline ? undefined : true}
        aria-busy={props.stale}
      >
        <Header />
        <ul
          class="sound-rows"
          role="rowgroup"
          ref={ref}
          onKeyDown={onRowKey}
          onFocusIn={() => (hadFocus.current = true)}
          onFocusOut={(e) => {
            const to = e.relatedTarget as Node | null;
            if (to && !e.currentTarget.contains(to)) hadFocus.current = false;
          }}
          style={{ height: `${shown.length * ROW_HEIGHT}px` }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={() => (press.current = null)}
          onDragStart={(e) => e.preventDefault()}
          onClick={onClick}
        >
          <Rows
            shown={shown}
            listRef={ref}
            chosen={chosen}
            selectedId={selectedId}
            playingId={playingId}
            liked={liked}
            coverUrl={catalog.coverUrl}
            downloads={downloads}
            onNearEnd={props.hasMore && !props.loading ? props.onEnd : undefined}
            likeOnly={offline}
            currentId={currentId}
            progress={player?.progress ?? null}
            theme={theme}
            focusIndex={focusIndex}
          />
        </ul>
      </div>
    );
  }
  const chosenSounds = chosen.size > 0 ? sounds.filter((s) => chosen.has(s.id)) : [];
  return (
    <div class="sound-list-wrap">
      <FilterBar sounds={sounds} soundsView={soundsView} packPage={packPage} offline={offline} />
      <div class="list-count muted">{countText}</div>
      {body}
      {menu && !offline && <SoundMenu place={menu} collectionId={props.collectionId} onClose={closeMenu} />}
      {props.loading && !props.stale && shown.length > 0 && <div class="list-end">Loading…</div>}
      {/* Floats at the foot of the view, so choosing rows never moves the rows under the pointer. */}
      {chosen.size > 0 && !offline && <SelectionBar sounds={chosenSounds} />}
    </div>
  );
}
