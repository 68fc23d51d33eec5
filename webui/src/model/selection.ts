// Choosing sounds in a list by click: Ctrl or Cmd toggles one, Shift adds the
// run between the last Ctrl/Cmd/Shift-clicked sound and this one.
export interface Choice {
  chosen: ReadonlySet<string>;
  /** The last sound clicked with Ctrl, Cmd or Shift: where a Shift range starts. */
  anchor: string | null;
}

export type ChoiceClick = "toggle" | "range";

export function chooseByClick(state: Choice, ids: readonly string[], id: string, click: ChoiceClick): Choice {
  if (click === "toggle") {
    const chosen = new Set(state.chosen);
    if (!chosen.delete(id)) chosen.add(id);
    return { chosen, anchor: id };
  }
  const from = state.anchor === null ? -1 : ids.indexOf(state.anchor);
  const to = ids.indexOf(id);
  const chosen = new Set(state.chosen);
  if (from < 0 || to < 0) chosen.add(id);
  else for (let i = Math.min(from, to); i <= Math.max(from, to); i++) chosen.add(ids[i]);
  return { chosen, anchor: id };
}

/** The pointer moved this far with the button held: a drag, not a click. */
export const DRAG_THRESHOLD_PX = 5;

export const movedEnough = (dx: number, dy: number) => Math.hypot(dx, dy) >= DRAG_THRESHOLD_PX;
