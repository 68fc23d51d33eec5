// What a sound list asks of the window when the user acts on a row: play or
// stop it, drag it out, and which list previous and next walk. The main window
// provides the player behind it; a view rendered alone gets nothing.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Sample } from "../catalog/records";

export interface SoundActions {
  /** A row clicked: select the sound and play or stop it. */
  activate(sound: Sample, list: readonly Sample[]): void;
  /** A drag gesture passed its threshold on a row; whether a native drag began. */
  dragOut(sound: Sample): Promise<boolean>;
  /** The list now on screen. */
  listShown(list: readonly Sample[]): void;
}

export const SoundActionsContext = createContext<SoundActions | null>(null);

export const useSoundActions = () => useContext(SoundActionsContext);
