// "Keys & Kit": the sampler's mode, one sound on a chromatic keyboard or up to
// sixteen on pads, played from the pointer and the computer keyboard.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useSignal } from "@preact/signals";
import { normaliseSample, type Sample } from "../../catalog/records";
import { toStored } from "../../userdata/document";
import { logFailed } from "../../lib/values";
import { useMain } from "../../shared/main";
import type { SamplerMode } from "../../bridge/client";
import { OCTAVE_MAX, OCTAVE_MIN, PAD_FIRST_NOTE, padKey } from "./computerKeys";
import { createHeldNotes, type HeldNotes } from "./heldNotes";
import { Piano, pointerHold } from "./Piano";
import { loadedCount, type Sampler } from "./sampler";
import { useComputerKeys } from "./useComputerKeys";
import { samplerFor } from "./windowSampler";
import { DeleteKitDialog, SaveKitDialog } from "./KitDialogs";
import "./instrument.css";
import { useMenuDismiss } from "../../shared/ui/useMenuDismiss";

const MODES: { mode: SamplerMode; label: string }[] = [
  { mode: "keys", label: "Keys" },
  { mode: "kit", label: "Kit" },
  { mode: "off", label: "Off" },
];

/** The sound a button would load: the selected sound, else the one playing. */
function useChosenSound(): Sample | null {
  const { model } = useMain();
  const raw = model.selected.value ?? model.nowPlaying.value;
  return useMemo(() => {
    const sound = normaliseSample(raw);
    return sound ? toStored(sound, false) : null;
  }, [raw]);
}

export function InstrumentView() {
  const services = useMain();
  const { model, bridge } = services;
  const sampler = samplerFor(services);
  const octave = useSignal(0);
  const dialogOpen = useRef(false);
  const held = useMemo(
    () => createHeldNotes((note, velocity, on) => void bridge.playNote(note, velocity, on).catch((e) => logFailed("playNote", e))),
    [],
  );
  useComputerKeys({ model, mode: sampler.mode, octave, held, busy: () => dialogOpen.current });
  useEffect(() => () => held.silence(), []);
  const mode = sampler.mode.value;
  return (
    <section class="view instrument">
      <header class="view-header">
        <div>
          <h1>Keys & Kit</h1>
          <p class="muted subtitle">Play sounds with your mouse, computer keyboard, a MIDI keyboard or your DAW</p>
        </div>
        <div class="segmented" role="group" aria-label="Sampler mode">
          {MODES.map((m) => (
            <button key={m.mode} class={mode === m.mode ? "on" : ""} aria-pressed={mode === m.mode} onClick={() => void sampler.setMode(m.mode)}>
              {m.label}
            </button>
          ))}
        </div>
      </header>
      {sampler.message.value && (
        <p class="sampler-message" role="status">
          {sampler.message.value}
        </p>
      )}
      {mode === "keys" && <KeysPanel sampler={sampler} octave={octave.value} setOctave={(n) => (octave.value = n)} held={held} />}
      {mode === "kit" && <KitPanel sampler={sampler} held={held} onDialog={(open) => (dialogOpen.current = open)} />}
      {mode === "off" && <p class="muted">MIDI from your keyboard and DAW is ignored while this is off.</p>}
    </section>
  );
}

function KeysPanel({ sampler, octave, setOctave, held }: { sampler: Sampler; octave: number; setOctave: (n: number) => void; held: HeldNotes }) {
  const chosen = useChosenSound();
  const sound = sampler.keyboardSound.value;
  return (
    <div class="keys-panel">
      <div class="keys-bar">
        <span class="keys-sound">
          {"Sound: "}
          <strong>{sound ? sound.name : "none yet"}</strong>
          {sound?.key ? ` · ${sound.key}` : ""}
        </span>
        {chosen ? (
          <button class="secondary" onClick={() => void sampler.loadForKeys(chosen)}>{`Use “${chosen.name}”`}</button>
        ) : (
          <button class="secondary" disabled>
            Select a sound first
          </button>
        )}
        <span class="octave">
          <button class="icon" aria-label="Octave down" title="Octave down" disabled={octave <= OCTAVE_MIN} onClick={() => setOctave(Math.max(OCTAVE_MIN, octave - 1))}>
            −
          </button>
          <span class="octave-value">{`Octave ${octave >= 0 ? "+" : ""}${octave}`}</span>
          <button class="icon" aria-label="Octave up" title="Octave up" disabled={octave >= OCTAVE_MAX} onClick={() => setOctave(Math.min(OCTAVE_MAX, octave + 1))}>
            +
          </button>
        </span>
      </div>
      <Piano octave={octave} held={held} />
      <p class="muted note">Computer keys: A W S E D F T G Y H U J K play notes from C3; Z / X change the octave. C3 plays the sound at its own pitch.</p>
    </div>
  );
}

/** Pads 13–16 on top, 1–4 at the bottom, as on a pad controller. */
const PAD_ORDER = [12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3];

function KitPanel({ sampler, held, onDialog }: { sampler: Sampler; held: HeldNotes; onDialog: (open: boolean) => void }) {
  const chosen = useChosenSound();
  const pads = sampler.pads.value;
  const kits = sampler.savedKits.value;
  const [dialog, setDialog] = useState<"save" | "delete" | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLSpanElement>(null);
  useMenuDismiss(menuOpen, menu, () => setMenuOpen(false));
  const empty = loadedCount(pads) === 0;
  const show = (next: "save" | "delete" | null) => {
    onDialog(next !== null);
    setDialog(next);
  };
  return (
    <div class="kit-panel">
      <div class="kit-actions">
        <span class="kit-menu" ref={menu}>
          <button class="secondary" aria-haspopup="menu" aria-expanded={menuOpen} disabled={kits.length === 0} onClick={() => setMenuOpen(!menuOpen)}>
            Load a saved kit…
          </button>
          {menuOpen && (
            <ul class="menu" role="menu">
              {kits.map((k) => (
                <li key={k.id} role="none">
                  <button
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      void sampler.loadKit(k);
                    }}
                  >
                    {`${k.name} (${loadedCount(k.pads)} sounds)`}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </span>
        <button class="secondary" disabled={empty} onClick={() => show("save")}>
          Save kit…
        </button>
        <button
          class="secondary"
          disabled={empty}
          title="Drag all the kit's sounds into your DAW"
          onPointerDown={(e) => e.button === 0 && void sampler.dragKit()}
        >
          Drag kit
        </button>
        {kits.length > 0 && (
          <button class="secondary" onClick={() => show("delete")}>
            Delete a kit…
          </button>
        )}
      </div>
      <div class="pads">
        {PAD_ORDER.map((i) => (
          <Pad key={i} index={i} sound={pads[i]} chosen={chosen} sampler={sampler} held={held} />
        ))}
      </div>
      <p class="muted note">
        Select a sound in any list, then “Add selected”. Pads play from MIDI notes 36–51 (C1–D#2) and the keys Z X C V / A S D F / Q W E R / 1 2 3 4.
      </p>
      {dialog === "save" && <SaveKitDialog onSave={(name) => sampler.saveKitAs(name)} onClose={() => show(null)} />}
      {dialog === "delete" && <DeleteKitDialog kits={kits} onDelete={(id) => sampler.deleteKit(id)} onClose={() => show(null)} />}
    </div>
  );
}

function Pad({ index, sound, chosen, sampler, held }: { index: number; sound: Sample | null; chosen: Sample | null; sampler: Sampler; held: HeldNotes }) {
  const number = index + 1;
  const note = PAD_FIRST_NOTE + index;
  const down = held.held.value.has(note);
  return (
    <div class={sound ? "pad loaded" : "pad"} data-pad={number}>
      <button
        type="button"
        class={down ? "pad-play down" : "pad-play"}
        disabled={!sound}
        aria-label={sound ? `Play ${sound.name}` : `Pad ${number}`}
        {...pointerHold(held, note)}
      >
        <span class="pad-number">{`${number} · ${padKey(index)}`}</span>
        <span class="pad-name">{sound ? sound.name : "Empty"}</span>
      </button>
      <div class="pad-actions">
        <button class="link" disabled={!chosen} onClick={() => chosen && void sampler.loadOnPad(index, chosen)}>
          {sound ? "Replace" : "Add selected"}
        </button>
        {sound && (
          <button class="link" onClick={() => void sampler.clearPad(index)}>
            Clear
          </button>
        )}
      </div>
    </div>
  );
}
