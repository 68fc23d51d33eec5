// The play controls of the player bar: sync, tempo, project key, match key,
// pitch, loop, and the tempo the preview plays at.
import { useComputed } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { useMain } from "../../shared/main";
import { usePlayer } from "./context";
import { PROJECT_KEYS } from "./keyRules";

function Toggle({ on, label, hint, disabled, onClick }: { on: boolean; label: string; hint?: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" class={on ? "chip on" : "chip"} aria-pressed={on} title={hint} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
}

function Tempo() {
  const { store } = useMain();
  const { player } = usePlayer();
  const host = player.host.value;
  if (host.valid && host.bpm > 0)
    return (
      <span class="pc-tempo" title="Tempo from your DAW">
        {`${host.bpm.toFixed(1)} BPM${host.playing ? " ▶" : ""}`}
      </span>
    );
  return <ProjectBpm bpm={player.playPrefs.value.bpm} onCommit={(bpm) => store.setPlayPrefs({ bpm })} />;
}

/**
 * The project tempo while no host gives one. What is typed lives in a draft until
 * the field commits (Return, Tab, a click elsewhere or a spin step: the element's
 * own "change" event; Preact's onChange here fires on every keystroke, which made
 * "9" of "96" a tempo out of range); a tempo out of 40..300 puts the last good
 * one back.
 */
function ProjectBpm({ bpm, onCommit }: { bpm: number; onCommit: (bpm: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;
  useEffect(() => {
    const el = field.current!;
    const onChange = () => {
      const value = Number(el.value);
      if (el.value.trim() !== "" && value >= 40 && value <= 300) commit.current(Math.round(value));
      setDraft(null);
    };
    el.addEventListener("change", onChange);
    return () => el.removeEventListener("change", onChange);
  }, []);
  return (
    <input
      ref={field}
      class="pc-bpm"
      type="number"
      min={40}
      max={300}
      aria-label="Project BPM"
      title="Project tempo"
      value={draft ?? String(bpm)}
      onInput={(e) => setDraft(e.currentTarget.value)}
    />
  );
}

export function PlayControls() {
  const { store } = useMain();
  const { player } = usePlayer();
  const prefs = player.playPrefs.value;
  const host = player.host.value;
  // Only a new tempo re-renders the controls, not every position update.
  const playingBpm = useComputed(() => player.preview.value.bpm).value;
  return (
    <div class="play-controls">
      <Toggle
        on={prefs.sync}
        label="Sync"
        hint={host.valid && host.bpm > 0 ? "Play loops at the project tempo, in time with the DAW" : "Play loops at this tempo"}
        onClick={() => store.setPlayPrefs({ sync: !prefs.sync })}
      />
      <Tempo />
      <select
        aria-label="Project key"
        value={prefs.key}
        onChange={(e) => {
          const key = (e.currentTarget as HTMLSelectElement).value;
          store.setPlayPrefs(key === "" ? { key, matchKey: false } : { key, matchKey: prefs.matchKey || prefs.key === "" });
        }}
      >
        <option value="">Key —</option>
        {PROJECT_KEYS.map((k) => (
          <option key={k} value={k}>
            {k}
          </option>
        ))}
      </select>
      <Toggle on={prefs.matchKey} label="Match key" hint="Shift sounds into the project key" disabled={prefs.key === ""} onClick={() => store.setPlayPrefs({ matchKey: !prefs.matchKey })} />
      <span class="pc-pitch" title="Pitch (semitones)">
        <button type="button" class="icon" aria-label="Pitch down" disabled={prefs.pitch <= -12} onClick={() => store.setPlayPrefs({ pitch: prefs.pitch - 1 })}>
          −
        </button>
        <output aria-label="Pitch (semitones)">{prefs.pitch > 0 ? `+${prefs.pitch}` : String(prefs.pitch)}</output>
        <button type="button" class="icon" aria-label="Pitch up" disabled={prefs.pitch >= 12} onClick={() => store.setPlayPrefs({ pitch: prefs.pitch + 1 })}>
          +
        </button>
      </span>
      <Toggle on={prefs.loop} label="Loop" onClick={() => store.setPlayPrefs({ loop: !prefs.loop })} />
      {prefs.sync && playingBpm > 0 && <span class="pc-playing muted">{`♪ ${Math.round(playingBpm)} BPM`}</span>}
    </div>
  );
}
