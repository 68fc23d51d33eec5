// What a sound list's gestures and menu entries hand to other features. The
// list calls these; the player, drag, edit and instrument features set them
// when they load (setSoundActions), so the list never imports them.
import type { Sample } from "../catalog/records";

export interface SoundActions {
  /** A click on a row released without moving: preview it. */
  onPlay(sound: Sample): void;
  /** The keys moved to a row: select it and play it from the start (never a stop, unlike a click). */
  onAudition(sound: Sample): void;
  /** A click on a row's waveform at a fraction (0..1) of its width: play from there. */
  onSeek(sound: Sample, fraction: number): void;
  /** The pointer moved 5 px with the button held on a row; the sounds to drag (the chosen ones when the row is chosen). */
  onDragStart(sounds: readonly Sample[], event: PointerEvent): void;
  /** "Drag" on the selection bar. */
  onDragChosen(sounds: readonly Sample[], event: PointerEvent): void;
  onEdit(sound: Sample): void;
  onPlayOnKeys(sound: Sample): void;
  onAddToKit(sound: Sample): void;
  onReport(sound: Sample): void;
  /** The list's sounds as shown (filtered and sorted): previous and next walk these. */
  onListShown(sounds: readonly Sample[]): void;
}

/** Until a feature takes a gesture over, a click selects the sound and the rest does nothing. */
export function defaultSoundActions(select: (sound: Sample) => void): SoundActions {
  const none = () => {};
  return { onPlay: select, onAudition: select, onSeek: select, onDragStart: none, onDragChosen: none, onEdit: none, onPlayOnKeys: none, onAddToKit: none, onReport: none, onListShown: none };
}
