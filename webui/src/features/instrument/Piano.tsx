// The 36-key piano: white keys side by side, black keys laid over their gaps.
// A primary press captures the pointer and holds the note until release.
import { isBlackKey, keysNoteName } from "../../shared/noteNames";
import { PIANO_KEYS, pianoStart } from "./computerKeys";
import type { HeldNotes } from "./heldNotes";

const ROOT_NOTE = 60;

export function pointerHold(held: HeldNotes, note: number) {
  const holder = (e: PointerEvent) => `ptr:${e.pointerId}`;
  const off = (e: PointerEvent) => held.release(holder(e));
  return {
    onPointerDown: (e: PointerEvent) => {
      if (e.button !== 0) return;
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
      held.press(holder(e), note);
    },
    onPointerUp: off,
    onPointerCancel: off,
    onLostPointerCapture: off,
  };
}

export function Piano({ octave, held }: { octave: number; held: HeldNotes }) {
  const first = pianoStart(octave);
  const notes = Array.from({ length: PIANO_KEYS }, (_, i) => first + i);
  const whites = notes.filter((n) => !isBlackKey(n));
  const width = 100 / whites.length;
  const down = held.held.value;
  let whiteIndex = 0;
  const keys = notes.map((note) => {
    const black = isBlackKey(note);
    const name = keysNoteName(note);
    const left = black ? whiteIndex * width - width * 0.3 : (whiteIndex++) * width;
    const cls = ["piano-key", black ? "black" : "white", note === ROOT_NOTE ? "root" : "", down.has(note) ? "down" : ""].filter(Boolean).join(" ");
    return (
      <button
        key={note}
        type="button"
        class={cls}
        aria-label={name}
        data-note={note}
        style={{ left: `${left}%`, width: `${black ? width * 0.6 : width}%` }}
        {...pointerHold(held, note)}
      >
        {!black && note % 12 === 0 && <span class="key-label">{name}</span>}
      </button>
    );
  });
  return (
    <div class="piano" role="group" aria-label="Piano">
      {keys}
    </div>
  );
}
