// Computer keys as notes while the Keys & Kit page is open. Key presses go
// through the window's key dispatcher, whose newest handler is asked first, so
// a letter plays a note before any other shortcut or focused control sees it.
import { useEffect } from "preact/hooks";
import type { Signal } from "@preact/signals";
import { inTextField } from "../../model/keys";
import type { MainModel } from "../../model/mainModel";
import type { SamplerMode } from "../../bridge/client";
import { computerKeyAction, shiftOctave } from "./computerKeys";
import type { HeldNotes } from "./heldNotes";

const holderOf = (e: KeyboardEvent) => `key:${e.code || e.key.toLowerCase()}`;

export function useComputerKeys(opts: {
  model: Pick<MainModel, "keys" | "dialog">;
  mode: Signal<SamplerMode>;
  octave: Signal<number>;
  held: HeldNotes;
  /** True while one of the page's own dialogs is open. */
  busy: () => boolean;
}) {
  const { model, mode, octave, held, busy } = opts;
  useEffect(() => {
    const stopKeys = model.keys.add((e) => {
      if (e.ctrlKey || e.metaKey || e.altKey || inTextField(e) || model.dialog.peek() || busy()) return false;
      const action = computerKeyAction(mode.peek(), e.key, octave.peek());
      if (!action) return false;
      if (e.repeat) return true;
      if (action.kind === "octave") octave.value = shiftOctave(octave.peek(), action.delta);
      else held.press(holderOf(e), action.note);
      return true;
    });
    // A released key lets go of the note it started, whatever the octave is now.
    const onKeyUp = (e: KeyboardEvent) => held.release(holderOf(e));
    const onBlur = () => held.releaseAll();
    window.addEventListener("keyup", onKeyUp, { capture: true });
    window.addEventListener("blur", onBlur);
    return () => {
      stopKeys();
      window.removeEventListener("keyup", onKeyUp, { capture: true });
      window.removeEventListener("blur", onBlur);
    };
  }, []);
}
