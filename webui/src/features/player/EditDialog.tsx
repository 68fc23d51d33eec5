// "Edit “{name}”": a region, pitch, fades, reverse, normalise and tempo
// matching, rendered into an edited copy. Settings stay after a failure.
import { signal } from "@preact/signals";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useModalFocus } from "../../shared/ui/useModalFocus";
import type { Sample } from "../../catalog/records";
import { useMain } from "../../shared/main";
import { Spinner } from "../../shared/ui/Spinner";
import { usePlayer } from "./context";
import { canMatchTempo, defaultEdit, DOWNLOAD_FIRST, editDuration, projectTempo, withEnd, withStart, type EditSettings, type SaveOutcome } from "./editRules";
import { editTime } from "./playRules";
import { Waveform } from "./Waveform";

function Slider(props: { label: string; value: number; min: number; max: number; step: number; shown: string; onInput: (v: number) => void }) {
  return (
    <label class="ed-slider">
      <span>{props.label}</span>
      <input type="range" aria-label={props.label} min={props.min} max={props.max} step={props.step} value={props.value} onInput={(e) => props.onInput(Number((e.currentTarget as HTMLInputElement).value))} />
      <output>{props.shown}</output>
    </label>
  );
}

function Check({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="ed-check">
      <input type="checkbox" checked={on} onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      {label}
    </label>
  );
}

/** The waveform with the parts outside the region shaded. */
function Region({ sound, settings }: { sound: Sample; settings: EditSettings }) {
  const none = useMemo(() => signal(0), []);
  const length = editDuration(sound);
  return (
    <div class="ed-wave">
      <Waveform id={sound.id} peaks={sound.peaks} height={64} progress={none} />
      <div class="ed-shade" style={{ left: 0, width: `${(settings.start / length) * 100}%` }} />
      <div class="ed-shade" style={{ right: 0, width: `${(1 - settings.end / length) * 100}%` }} />
    </div>
  );
}

export function EditDialog({ sound, onClose }: { sound: Sample; onClose: () => void }) {
  const { model, bridge } = useMain();
  const { player, downloads } = usePlayer();
  const [settings, setSettings] = useState(() => defaultEdit(sound));
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<SaveOutcome | null>(null);
  const downloaded = downloads.downloaded.value.has(sound.id);
  const length = editDuration(sound);
  const project = projectTempo(player.host.value, player.playPrefs.value.bpm);
  useEffect(
    () =>
      model.keys.add((e) => {
        if (e.key !== "Escape") return false;
        onClose();
        return true;
      }),
    [onClose],
  );
  const frame = useRef<HTMLDivElement>(null);
  useModalFocus(frame);
  const set = (partial: Partial<EditSettings>) => setSettings({ ...settings, ...partial });
  const save = async () => {
    setSaving(true);
    setOutcome(await player.saveEdited(sound, settings));
    setSaving(false);
  };
  const title = `Edit “${sound.name}”`;
  return (
    <div class="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={frame} tabIndex={-1} class="dialog wide edit-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {!downloaded ? (
          <>
            <p>{DOWNLOAD_FIRST}</p>
            <div class="dialog-actions">
              <button type="button" class="secondary" onClick={onClose}>
                Close
              </button>
              <button type="button" class="primary" onClick={() => downloads.download(sound)}>
                Download
              </button>
            </div>
          </>
        ) : (
          <>
            <Region sound={sound} settings={settings} />
            <Slider label="Start" min={0} max={length} step={0.001} value={settings.start} shown={editTime(settings.start)} onInput={(v) => setSettings(withStart(settings, v, length))} />
            <Slider label="End" min={0} max={length} step={0.001} value={settings.end} shown={editTime(settings.end)} onInput={(v) => setSettings(withEnd(settings, v, length))} />
            <Slider label="Pitch" min={-12} max={12} step={1} value={settings.pitch} shown={settings.pitch > 0 ? `+${settings.pitch} st` : `${settings.pitch} st`} onInput={(v) => set({ pitch: v })} />
            <Slider label="Fade in" min={0} max={2000} step={10} value={settings.fadeInMs} shown={`${settings.fadeInMs} ms`} onInput={(v) => set({ fadeInMs: v })} />
            <Slider label="Fade out" min={0} max={4000} step={10} value={settings.fadeOutMs} shown={`${settings.fadeOutMs} ms`} onInput={(v) => set({ fadeOutMs: v })} />
            <Check label=" Reverse" on={settings.reverse} onChange={(on) => set({ reverse: on })} />
            <Check label=" Normalise" on={settings.normalise} onChange={(on) => set({ normalise: on })} />
            {canMatchTempo(sound, project) && (
              <Check label={` Match project tempo (${sound.bpm} → ${project} BPM)`} on={settings.matchTempo} onChange={(on) => set({ matchTempo: on })} />
            )}
            {outcome?.ok === true && (
              <div class="ed-saved" role="status">
                <span>{`✓ Saved “${sound.name}”`}</span>
                <button type="button" class="secondary" onPointerDown={(e) => e.button === 0 && bridge.dragFile(outcome.path).catch((err) => model.showError(err))}>
                  Drag into DAW
                </button>
                <button type="button" class="secondary" onClick={() => bridge.revealFile(outcome.path).catch((err) => model.showError(err))}>
                  Show file
                </button>
              </div>
            )}
            {outcome?.ok === false && (
              <p class="alert" role="alert">
                {outcome.message}
              </p>
            )}
            <p class="muted">The original stays as it is. Edited copies go to the “Edited” folder of your library.</p>
            <div class="dialog-actions">
              <button type="button" class="secondary" onClick={onClose}>
                Close
              </button>
              <button type="button" class="primary" disabled={saving} onClick={() => void save()}>
                {saving ? <Spinner label="Saving" /> : "Save edited copy"}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
