// The player bar at the foot of the main window. Position updates arrive 30
// times a second; only the elapsed time and the waveform follow them.
import { useComputed } from "@preact/signals";
import type { Sample } from "../../catalog/records";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { Spinner } from "../../shared/ui/Spinner";
import { usePlayer } from "./context";
import { PlayControls } from "./PlayControls";
import { playerTime } from "./playRules";
import { Waveform } from "./Waveform";

/** "playing", "loading" or "idle" for one sound: changes a few times per preview, not 30 times a second. */
export function usePlayStatus(id: string | undefined) {
  const { player } = usePlayer();
  return useComputed(() => {
    const state = player.preview.value;
    if (!id || state.id !== id) return "idle";
    return state.loading ? "loading" : state.playing ? "playing" : "idle";
  }).value;
}

export function PlayButton({ sound, size = "" }: { sound: Sample | null; size?: string }) {
  const { player } = usePlayer();
  const status = usePlayStatus(sound?.id);
  return (
    <button
      type="button"
      class={`play-button ${size}`}
      aria-label={status === "idle" ? "Play" : "Pause"}
      disabled={!sound}
      onClick={() => sound && void player.toggle(sound)}
    >
      {status === "loading" ? <Spinner label="Loading preview" /> : status === "playing" ? "❚❚" : "▶"}
    </button>
  );
}

function Elapsed({ sound }: { sound: Sample }) {
  const { player } = usePlayer();
  const state = player.preview.value;
  const length = state.id === sound.id && state.length > 0 ? state.length : sound.duration;
  const position = state.id === sound.id ? state.position : 0;
  return (
    <>
      <span class="pb-time">{playerTime(position, length)}</span>
      <Waveform id={sound.id} peaks={sound.peaks} height={34} progress={player.progress} label="Seek" onSeek={(f) => void player.seek(sound, f)} />
      <span class="pb-time">{playerTime(length, length)}</span>
    </>
  );
}

function Volume() {
  const { player } = usePlayer();
  return (
    <input
      class="pb-volume"
      type="range"
      min={0}
      max={1}
      step={0.01}
      aria-label="Preview volume"
      title="Preview volume"
      value={player.volume.value}
      onInput={(e) => player.setVolume(Number((e.currentTarget as HTMLInputElement).value))}
    />
  );
}

function Like({ sound }: { sound: Sample }) {
  const { store } = useMain();
  const liked = store.slices.likedIds.value.has(sound.id);
  return (
    <button type="button" class={liked ? "icon like on" : "icon like"} aria-pressed={liked} aria-label={liked ? "Liked" : "Like"} onClick={() => store.toggleLike(sound)}>
      {liked ? "♥" : "♡"}
    </button>
  );
}

/** `offline`: the pack's name is not a link, as no pack page can open. */
export function PlayerBar({ offline = false }: { offline?: boolean }) {
  const { model, catalog } = useMain();
  const { player } = usePlayer();
  const sound = player.current.value;
  return (
    <footer class="player-bar" aria-label="Player">
      <div class="pb-transport">
        <button type="button" class="icon" aria-label="Previous sound" title="Previous sound" onClick={() => player.previous()}>
          ⏮
        </button>
        <PlayButton sound={sound} />
        <button type="button" class="icon" aria-label="Next sound" title="Next sound" onClick={() => player.next()}>
          ⏭
        </button>
      </div>
      {sound ? (
        <div class="pb-sound">
          <Cover url={catalog.coverUrl(sound.packId)} name={sound.packName || sound.name} size={36} />
          <div class="pb-title">
            <strong class="pb-name">{sound.name}</strong>
            {offline ? (
              <span class="pb-pack muted">{sound.packName}</span>
            ) : (
              <button type="button" class="link pb-pack" onClick={() => model.openPack(sound.packId)}>
                {sound.packName}
              </button>
            )}
          </div>
          <Elapsed sound={sound} />
          <span class="pb-fact">{sound.key ?? "–"}</span>
          <span class="pb-fact">{sound.bpm !== null ? `${sound.bpm} BPM` : "– BPM"}</span>
          <Like sound={sound} />
        </div>
      ) : (
        <div class="pb-sound muted">Select a sound to preview it</div>
      )}
      <PlayControls />
      <Volume />
    </footer>
  );
}
