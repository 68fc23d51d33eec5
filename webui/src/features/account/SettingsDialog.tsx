// "Settings": look, playback switches, the keyboard shortcuts and the credits.
import { useMain } from "../../shared/main";
import { Dialog } from "../../shared/ui/Dialog";

export const SCALE_MIN = 0.8;
export const SCALE_MAX = 1.4;
export const SCALE_STEP = 0.05;

export const SHORTCUTS: readonly [string, string][] = [
  ["↑ / ↓", "Previous / next sound (and play it)"],
  ["Space", "Play / stop"],
  ["Enter", "Play the selected sound from the start"],
  ["← / →", "Jump back / forward in the sound"],
  ["L", "Like / unlike"],
  ["D", "Download"],
  ["E", "Open the editor"],
  ["Ctrl + click / Shift + click", "Choose several sounds"],
  ["Ctrl + A", "Choose every sound in the list"],
  ["Ctrl + F  or  /", "Search"],
  ["Esc", "Close / clear the choice"],
  ["?", "This list"],
];

// The embedded piano recordings are rendered from this sound font (resources/piano/README.md).
const PIANO_CREDIT = "Piano: FluidR3 GM by Frank Wen (MIT licence, https://opensource.org/licenses/MIT)";

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { store } = useMain();
  const prefs = store.slices.prefs.value;
  return (
    <Dialog title="Settings" cancelLabel="Done" onClose={onClose} wide>
      <div class="settings-grid">
        <span>Theme</span>
        <div class="segmented" role="group" aria-label="Theme">
          {(["dark", "light"] as const).map((theme) => (
            <button type="button" key={theme} class={prefs.theme === theme ? "on" : ""} aria-pressed={prefs.theme === theme} onClick={() => store.setPrefs({ theme })}>
              {theme === "dark" ? "Dark" : "Light"}
            </button>
          ))}
        </div>
        <label for="interface-size">Interface size</label>
        <div class="slider-row">
          <input
            id="interface-size"
            type="range"
            min={SCALE_MIN}
            max={SCALE_MAX}
            step={SCALE_STEP}
            value={prefs.scale}
            onInput={(e) => store.setPrefs({ scale: Number(e.currentTarget.value) })}
          />
          <span>{`${Math.round(prefs.scale * 100)}%`}</span>
        </div>
      </div>
      <label class="check">
        <input type="checkbox" checked={prefs.autoplay} onChange={(e) => store.setPrefs({ autoplay: e.currentTarget.checked })} />
        Play the next sound automatically
      </label>
      <label class="check" title="So they drag straight into your DAW.">
        <input type="checkbox" checked={prefs.autoDownload} onChange={(e) => store.setPrefs({ autoDownload: e.currentTarget.checked })} />
        Download sounds when I preview them
      </label>
      <h3>Keyboard shortcuts</h3>
      <dl class="shortcuts">
        {SHORTCUTS.map(([key, action]) => (
          <div key={key}>
            <dt>
              <kbd>{key}</kbd>
            </dt>
            <dd>{action}</dd>
          </div>
        ))}
      </dl>
      <h3>About</h3>
      <p class="muted">{PIANO_CREDIT}</p>
    </Dialog>
  );
}
