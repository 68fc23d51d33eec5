// The sound list slot of every view. This simple form draws virtual rows of
// names and facts; a click plays or stops the sound. The full list (filters,
// sorting, selection, the per-sound menu) replaces it behind the same props.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import { count, duration } from "./format";
import { ROW_HEIGHT, visibleRange } from "./virtualRange";
import { useSoundActions, type SoundActions } from "../soundActions";

/** The drawn rows of a list inside the window's scrolling content, kept in step with scrolling. */
function useRowRange(rowCount: number) {
  const ref = useRef<HTMLUListElement>(null);
  const [range, setRange] = useState<[number, number]>(() => visibleRange(rowCount, 0, 900));
  useEffect(() => {
    const list = ref.current;
    const scroller = list?.closest<HTMLElement>(".content") ?? null;
    if (!list || !scroller) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
      const next = visibleRange(rowCount, top, scroller.clientHeight);
      setRange((old) => (old[0] === next[0] && old[1] === next[1] ? old : next));
    };
    const later = () => (frame ||= requestAnimationFrame(measure));
    measure();
    scroller.addEventListener("scroll", later, { passive: true });
    window.addEventListener("resize", later);
    return () => {
      cancelAnimationFrame(frame);
      scroller.removeEventListener("scroll", later);
      window.removeEventListener("resize", later);
    };
  }, [rowCount]);
  return { ref, range };
}

function SoundRow({ sound: s, index, onClick }: { sound: Sample; index: number; onClick?: (sound: Sample) => void }) {
  return (
    <li class="sound-row" data-id={s.id} style={{ top: `${index * ROW_HEIGHT}px` }} onClick={onClick && (() => onClick(s))}>
      <span class={s.loop ? "sound-type loop" : "sound-type"} aria-label={s.loop ? "Loop" : "One-shot"}>
        {s.loop ? "↻" : "●"}
      </span>
      <span class="sound-name">
        <strong>{s.name}</strong>
        <span class="muted">{s.category.toLowerCase() || s.packName}</span>
      </span>
      <span class="sound-fact">{duration(s.duration)}</span>
      <span class="sound-fact">{s.key ?? "–"}</span>
      <span class="sound-fact">{s.bpm ?? "–"}</span>
    </li>
  );
}

export interface SoundListProps {
  sounds: readonly Sample[];
  /** More pages exist ("+" after the count). */
  hasMore?: boolean;
  loading?: boolean;
  /** The view's own empty text. */
  emptyText?: string;
  /** True when filters or the search text hide sounds of a non-empty list. */
  filtered?: boolean;
  onEnd?: () => void;
  endRef?: preact.Ref<HTMLDivElement>;
}

/** Rows hand the sound to the window's player; the list is the one previous and next walk. */
function useRowClick(actions: SoundActions | null, sounds: readonly Sample[]) {
  const latest = useRef(sounds);
  latest.current = sounds;
  useEffect(() => actions?.listShown(sounds), [actions, sounds]);
  const [click] = useState(() => (actions ? (sound: Sample) => actions.activate(sound, latest.current) : undefined));
  return click;
}

export function SoundList({ sounds, hasMore, loading, emptyText, filtered, endRef }: SoundListProps) {
  const { ref, range } = useRowRange(sounds.length);
  const onRowClick = useRowClick(useSoundActions(), sounds);
  if (sounds.length === 0) {
    const text = loading ? "Loading sounds…" : filtered ? "No sounds match these filters." : emptyText ?? "No sounds here yet.";
    return <p class="empty-state">{text}</p>;
  }
  return (
    <div class="sound-list-wrap">
      <div class="list-count muted">
        {count(sounds.length, "sound").replace(/^([\d,]+)/, hasMore ? "$1+" : "$1")}
      </div>
      {/* Only the rows in view and 6 on either side are drawn. */}
      <ul class="sound-rows" role="list" ref={ref} style={{ height: `${sounds.length * ROW_HEIGHT}px` }}>
        {sounds.slice(range[0], range[1]).map((s, i) => (
          <SoundRow key={s.id} sound={s} index={range[0] + i} onClick={onRowClick} />
        ))}
      </ul>
      <div ref={endRef} class="list-end">
        {loading && "Loading…"}
      </div>
    </div>
  );
}
