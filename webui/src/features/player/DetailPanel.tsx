// The selected sound beside the list: header (a drag handle), play and
// waveform, actions, the drag strip, category and labels, facts, similar sounds.
import { useEffect, useState } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import { categorySteps } from "../../model/sound";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { duration, size } from "../../shared/ui/format";
import { usePlayer } from "./context";
import { useNativeDrag } from "../../shared/ui/useNativeDrag";
import { PlayButton } from "./PlayerBar";
import { changeLabel } from "./playRules";
import { Waveform } from "./Waveform";
import { useComputed } from "@preact/signals";

/** What the drag strip and the header's hint say about dragging this sound. */
export function dragHint(label: string, downloaded: boolean, autoDownload: boolean): string | null {
  if (label !== "") return `Drag into your DAW at ${label}`;
  if (!downloaded && !autoDownload) return "Drag into your DAW (downloads first)";
  return null;
}

export function formatFacts(s: Pick<Sample, "format" | "sampleRate" | "channels">): string {
  const parts: string[] = [];
  if (s.format) parts.push(s.format.toUpperCase());
  if (s.sampleRate > 0) parts.push(`${(s.sampleRate / 1000).toFixed(1)} kHz`);
  if (s.channels > 0) parts.push(s.channels === 1 ? "Mono" : "Stereo");
  return parts.join(" · ");
}

function Similar({ sound }: { sound: Sample }) {
  const { player } = usePlayer();
  const { catalog } = useMain();
  const [found, setFound] = useState<{ id: string; sounds: Sample[] } | null>(null);
  useEffect(() => {
    let current = true;
    void player.similar(sound).then((sounds) => current && setFound({ id: sound.id, sounds }));
    return () => {
      current = false;
    };
  }, [sound.id]);
  const sounds = found?.id === sound.id ? found.sounds : null;
  return (
    <section class="dp-similar">
      <h3>Similar sounds</h3>
      {sounds === null ? (
        <p class="muted">Finding similar sounds…</p>
      ) : sounds.length === 0 ? (
        <p class="muted">No similar sounds found.</p>
      ) : (
        <ul>
          {sounds.map((s) => (
            <li key={s.id}>
              <button type="button" class="dp-similar-item" onClick={() => (player.select(s), void player.play(s))}>
                <Cover url={catalog.coverUrl(s.packId)} name={s.packName || s.name} size={28} />
                <span class="dp-similar-name">{s.name}</span>
                <span class="muted">{s.loop ? "Loop" : "One-shot"}</span>
                <span class="muted">{s.key ?? "–"}</span>
                <span class="muted">{s.bpm !== null ? `${s.bpm} BPM` : "– BPM"}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function DetailPanel({ sound }: { sound: Sample }) {
  const { model, catalog, store, downloads: all } = useMain();
  const { player, downloads } = usePlayer();
  const downloaded = downloads.downloaded.value.has(sound.id);
  const row = downloads.rowOf(sound.id).value;
  const progress = typeof row === "number" ? row : undefined;
  const liked = store.slices.likedIds.value.has(sound.id);
  const label = changeLabel(sound, player.optionsFor(sound));
  const hint = dragHint(label, downloaded, store.slices.prefs.value.autoDownload);
  const dragFrom = useNativeDrag<HTMLDivElement>(() => player.dragOut(sound));
  const dragFromStrip = useNativeDrag<HTMLDivElement>(() => player.dragOut(sound));
  const ownProgress = useComputed(() => (player.preview.value.id === sound.id && player.preview.value.length > 0 ? Math.min(1, player.preview.value.position / player.preview.value.length) : 0));
  const percent = progress !== undefined && progress >= 0 ? `${Math.round(progress * 100)}%` : null;
  const strip =
    progress !== undefined
      ? ` Getting it ready… ${percent ?? ""}`.trimEnd()
      : hint ?? (downloaded ? " Ready — drag into your DAW" : " Play it, then drag into your DAW");
  return (
    <aside class="detail-panel" aria-label="Sound details">
      <button type="button" class="icon dp-close" aria-label="Close details" title="Close details" onClick={() => (player.panelOpen.value = false)}>
        ✕
      </button>
      <div class="dp-header drag-handle" title="Drag into your DAW" ref={dragFrom}>
        <Cover url={catalog.coverUrl(sound.packId)} name={sound.packName || sound.name} size={96} />
        <div class="dp-title">
          <h2>{sound.name}</h2>
          <button type="button" class="link" onClick={() => model.openPack(sound.packId)}>
            {sound.packName}
          </button>
          {sound.category && <div class="muted">{sound.category}</div>}
        </div>
      </div>
      <div class="dp-play">
        <PlayButton sound={sound} />
        <Waveform id={sound.id} peaks={sound.peaks} height={44} progress={ownProgress} label="Seek" onSeek={(f) => void player.seek(sound, f)} />
      </div>
      <div class="dp-actions">
        {downloaded ? (
          <button type="button" class="secondary" onClick={() => void all.showFile(sound.id)}>
            Show file
          </button>
        ) : (
          <button type="button" class="secondary" disabled={progress !== undefined} onClick={() => downloads.download(sound)}>
            {progress === undefined ? "Download" : percent ?? "Downloading…"}
          </button>
        )}
        <button type="button" class={liked ? "secondary on" : "secondary"} aria-pressed={liked} onClick={() => store.toggleLike(sound)}>
          {liked ? "Liked" : "Like"}
        </button>
        <button type="button" class="secondary" title="Cut, reverse, pitch, fades" onClick={() => (player.editing.value = sound)}>
          Edit
        </button>
        <button
          type="button"
          class="icon"
          data-sound-menu
          aria-label="More actions"
          title="More actions"
          aria-haspopup="menu"
          aria-expanded={model.soundMenu.value?.sound.id === sound.id}
          onClick={(e) => model.toggleSoundMenu(sound, e.currentTarget)}
        >
          ⋯
        </button>
      </div>
      <div class="dp-strip drag-handle" ref={dragFromStrip}>
        {strip}
      </div>
      <div class="dp-tags">
        {categorySteps(sound.category).map((step) => (
          <button type="button" key={step.value} class="chip" onClick={() => model.setFilters({ category: step.value })}>
            {step.label}
          </button>
        ))}
        {sound.labels.map((tag) => (
          <button type="button" key={`#${tag}`} class="chip" onClick={() => model.setFilters({ tag })}>
            {tag}
          </button>
        ))}
      </div>
      <dl class="dp-facts">
        <dt>Type</dt>
        <dd>{sound.loop ? "Loop" : "One-shot"}</dd>
        <dt>Key</dt>
        <dd>{sound.key ?? "–"}</dd>
        <dt>BPM</dt>
        <dd>{sound.bpm ?? "–"}</dd>
        <dt>Length</dt>
        <dd>{duration(sound.duration)}</dd>
        <dt>Format</dt>
        <dd>{formatFacts(sound) || "–"}</dd>
        <dt>Size</dt>
        <dd>{size(sound.size)}</dd>
      </dl>
      <Similar sound={sound} />
    </aside>
  );
}
