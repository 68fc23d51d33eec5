// The notes sounding from the page and who holds them (a pointer or a computer
// key). A note is switched on when its first holder presses and off when its
// last holder lets go, so the native side hears one on and one off per note.
import { signal } from "@preact/signals-core";

export const PLAY_VELOCITY = 0.9;

export type SendNote = (note: number, velocity: number, on: boolean) => void;

export function createHeldNotes(send: SendNote) {
  const holders = new Map<number, Set<string>>();
  const noteOf = new Map<string, number>();
  /** The held notes, for drawing pressed keys. */
  const held = signal<ReadonlySet<number>>(new Set());
  // Drawing the pressed keys waits for the next frame, so that no render runs
  // between a key press and its native call.
  let frame = false;
  const draw = () => {
    frame = false;
    held.value = new Set(holders.keys());
  };
  const publish = () => {
    if (frame) return;
    frame = true;
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(draw);
    else setTimeout(draw, 0);
  };

  function release(holder: string, velocity = PLAY_VELOCITY): void {
    const note = noteOf.get(holder);
    if (note === undefined) return;
    noteOf.delete(holder);
    const set = holders.get(note)!;
    set.delete(holder);
    if (set.size > 0) return;
    holders.delete(note);
    send(note, velocity, false);
    publish();
  }

  return {
    held,
    /** The holder now holds this note (letting go of any other it held). */
    press(holder: string, note: number): void {
      if (noteOf.get(holder) === note) return;
      release(holder);
      noteOf.set(holder, note);
      const set = holders.get(note);
      if (set) {
        set.add(holder);
        return;
      }
      holders.set(note, new Set([holder]));
      send(note, PLAY_VELOCITY, true);
      publish();
    },
    release: (holder: string) => release(holder),
    isHeldBy: (holder: string) => noteOf.has(holder),
    /** Focus lost: every note off as if released. */
    releaseAll(): void {
      for (const holder of [...noteOf.keys()]) release(holder);
    },
    /** Leaving the page: every note off with velocity 0. */
    silence(): void {
      for (const holder of [...noteOf.keys()]) release(holder, 0);
    },
  };
}

export type HeldNotes = ReturnType<typeof createHeldNotes>;
