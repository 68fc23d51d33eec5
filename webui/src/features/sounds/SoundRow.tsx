// One row of a sound list. Rows are memoised on what they show; the download
// button follows its own id's signal, so download progress re-renders only it.
import { memo } from "preact/compat";
import type { ReadonlySignal } from "@preact/signals";
import type { Sample } from "../../catalog/records";
import type { Downloads } from "../../model/downloads";
import { categorySteps } from "../../model/sound";
import { Cover } from "../../shared/ui/Cover";
import { duration } from "../../shared/ui/format";
import { ROW_HEIGHT } from "../../shared/ui/virtualRange";
import { RowWave } from "./RowWave";

export interface RowProps {
  sound: Sample;
  index: number;
  chosen: boolean;
  selected: boolean;
  playing: boolean;
  liked: boolean;
  coverUrl: string;
  downloads: Downloads;
  /** Only the like action: the offline library downloads nothing and has no menu. */
  likeOnly?: boolean;
  /** The played share, on the row of the player's current sound only. */
  progress?: ReadonlySignal<number> | null;
  theme?: string;
  /** The list's one tab stop: this row and its buttons take the focus by Tab. */
  active?: boolean;
}

const RING = 2 * Math.PI * 8;

export function DownloadButton({ sound, downloads, tabIndex }: { sound: Sample; downloads: Downloads; tabIndex?: number }) {
  const state = downloads.rowOf(sound.id).value;
  if (state === "downloaded" || sound.path)
    return (
      <button class="icon row-action done" data-act="download" title="Downloaded — drag it into your DAW" aria-label="Downloaded — drag it into your DAW" disabled>
        ✓
      </button>
    );
  if (typeof state === "number")
    return (
      <button class="icon row-action busy" data-act="download" title="Downloading…" aria-label="Downloading…" disabled>
        {state < 0 ? (
          <span class="spinner small" aria-hidden="true" />
        ) : (
          <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true" class="ring">
            <circle cx="10" cy="10" r="8" fill="none" stroke="var(--border)" stroke-width="2" />
            <circle cx="10" cy="10" r="8" fill="none" stroke="currentColor" stroke-width="2" stroke-dasharray={`${state * RING} ${RING}`} transform="rotate(-90 10 10)" />
          </svg>
        )}
      </button>
    );
  return (
    <button class="icon row-action" data-act="download" title="Download" aria-label="Download" tabIndex={tabIndex}>
      ↓
    </button>
  );
}

/** What a screen reader says for a row: the name, its kind and its state. */
export function rowLabel(s: Pick<Sample, "name" | "loop">, state: { playing: boolean; downloaded: boolean; liked: boolean; chosen: boolean }): string {
  const parts = [s.name, s.loop ? "loop" : "one-shot"];
  if (state.playing) parts.push("playing");
  if (state.downloaded) parts.push("downloaded");
  if (state.liked) parts.push("liked");
  if (state.chosen) parts.push("chosen");
  return parts.join(", ");
}

/** The row's spoken name; it alone follows the download, so a finished download re-renders no row. */
function RowName({ id, sound, downloads, playing, liked, chosen }: { id: string; sound: Sample; downloads: Downloads; playing: boolean; liked: boolean; chosen: boolean }) {
  const downloaded = downloads.rowOf(sound.id).value === "downloaded";
  return (
    <span id={id} class="visually-hidden">
      {rowLabel(sound, { playing, downloaded, liked, chosen })}
    </span>
  );
}

function Row({ sound: s, index, chosen, selected, playing, liked, coverUrl, downloads, likeOnly = false, progress = null, theme = "dark", active = false }: RowProps) {
  const steps = categorySteps(s.category);
  const nameId = `sound-row-${s.id}`;
  const cls = "sound-row" + (chosen ? " chosen" : "") + (selected ? " selected" : "") + (playing ? " playing" : "");
  const tab = active ? 0 : -1;
  return (
    <li
      class={cls}
      role="row"
      tabIndex={tab}
      data-own-keys
      data-id={s.id}
      data-index={index}
      aria-rowindex={index + 2}
      aria-selected={chosen}
      aria-labelledby={nameId}
      style={{ transform: `translateY(${index * ROW_HEIGHT}px)` }}
    >
      <span class="row-cover" role="gridcell">
        <Cover url={coverUrl} name={s.packName} size={40} />
        <span class="play-overlay" aria-hidden="true">
          {playing ? "❚❚" : "▶"}
        </span>
      </span>
      <span class={s.loop ? "sound-type loop" : "sound-type"} role="gridcell" title={s.loop ? "Loop" : "One-shot"}>
        <span aria-hidden="true">{s.loop ? "↻" : "●"}</span>
      </span>
      <span class="sound-name" role="gridcell">
        <RowName id={nameId} sound={s} downloads={downloads} playing={playing} liked={liked} chosen={chosen} />
        <strong title={s.name} aria-hidden="true">{s.name}</strong>
        <span class="sound-tags">
          {steps.map((t, i) => (
            <button key={i} class="tag-link" data-act="category" data-value={t.value} tabIndex={tab}>
              {t.label.toLowerCase()}
            </button>
          ))}
          {s.labels.slice(0, 3).map((l, i) => (
            <button key={steps.length + i} class="tag-link" data-act="tag" data-value={l} tabIndex={tab}>
              {`#${l}`}
            </button>
          ))}
        </span>
      </span>
      <span class="sound-wave" role="gridcell" data-act="seek" title="Play from here">
        <RowWave id={s.id} peaks={s.peaks} progress={progress} theme={theme} />
      </span>
      <span class="sound-fact" role="gridcell">{duration(s.duration)}</span>
      <span class="sound-fact" role="gridcell">{s.key ?? "–"}</span>
      <span class="sound-fact" role="gridcell">{s.bpm ?? "–"}</span>
      <span class="row-actions" role="gridcell">
        {!likeOnly && <DownloadButton sound={s} downloads={downloads} tabIndex={tab} />}
        <button class={liked ? "icon row-action liked" : "icon row-action"} data-act="like" aria-label={liked ? "Unlike" : "Like"} title={liked ? "Unlike" : "Like"} tabIndex={tab}>
          {liked ? "♥" : "♡"}
        </button>
        {!likeOnly && (
          <button class="icon row-action" data-act="menu" aria-label="More" title="More" aria-haspopup="menu" tabIndex={tab}>
            ⋮
          </button>
        )}
      </span>
    </li>
  );
}

export const SoundRow = memo(Row);
/** The row's own render, unwrapped, for counting renders in the figures. */
export const SoundRowBody = Row;
