// The sound list slot of every view. This simple form lists names and facts and
// plays nothing; the full list (virtual rows, filters, sorting, selection and
// the per-sound menu) replaces it behind the same props.
import type { Sample } from "../../catalog/records";
import { count, duration } from "./format";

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

export function SoundList({ sounds, hasMore, loading, emptyText, filtered, endRef }: SoundListProps) {
  if (sounds.length === 0) {
    const text = loading ? "Loading sounds…" : filtered ? "No sounds match these filters." : emptyText ?? "No sounds here yet.";
    return <p class="empty-state">{text}</p>;
  }
  return (
    <div class="sound-list-wrap">
      <div class="list-count muted">
        {count(sounds.length, "sound").replace(/^([\d,]+)/, hasMore ? "$1+" : "$1")}
      </div>
      <ul class="sound-rows" role="list">
        {sounds.map((s) => (
          <li class="sound-row" key={s.id} data-id={s.id}>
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
        ))}
      </ul>
      <div ref={endRef} class="list-end">
        {loading && "Loading…"}
      </div>
    </div>
  );
}
