import { describe, expect, it } from "vitest";
import { createShortcuts, type ShortcutActions } from "../../src/features/player/shortcuts";

type Target = { tagName: string; type?: string; isContentEditable?: boolean };
const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean } = {}, target: Target = { tagName: "DIV" }) =>
  ({ key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, target }) as unknown as KeyboardEvent;

function setup(state: { blocked?: boolean; instrument?: boolean; chosen?: boolean; current?: boolean; preview?: boolean } = {}) {
  const done: string[] = [];
  const note = (name: string) => () => void done.push(name);
  const actions: ShortcutActions = {
    blocked: () => !!state.blocked,
    onInstrumentPage: () => !!state.instrument,
    hasChosen: () => !!state.chosen,
    clearChosen: note("clearChosen"),
    closePanel: note("closePanel"),
    chooseAll: note("chooseAll"),
    openSettings: note("settings"),
    hasCurrent: () => state.current !== false,
    like: note("like"),
    download: note("download"),
    edit: note("edit"),
    nudge: (by) => (state.preview ? (done.push(`nudge ${by}`), true) : false),
    next: note("next"),
    previous: note("previous"),
    toggle: note("toggle"),
    playSelected: note("playSelected"),
  };
  const handle = createShortcuts(actions);
  return (event: KeyboardEvent) => {
    const taken = handle(event);
    return taken ? done.join(",") || "taken" : "passed";
  };
}

const input: Target = { tagName: "INPUT", type: "text" };
const range: Target = { tagName: "INPUT", type: "range" };
const button: Target = { tagName: "BUTTON" };

describe("window shortcuts", () => {
  it.each([
    // The search keys go on to the top bar's handler.
    ["Ctrl+F in a text field", {}, key("f", { ctrl: true }, input), "passed"],
    ["Cmd+F", {}, key("F", { meta: true }), "passed"],
    ["/ outside a text field", {}, key("/"), "passed"],
    ["letters in a text field", {}, key("l", {}, input), "passed"],
    ["L likes, either case", {}, key("L"), "like"],
    ["D downloads", {}, key("d"), "download"],
    ["E edits", {}, key("e"), "edit"],
    ["E without a current sound", { current: false }, key("e"), "passed"],
    ["Ctrl+E is not edit", {}, key("e", { ctrl: true }), "passed"],
    ["Ctrl+A chooses all", {}, key("a", { ctrl: true }), "chooseAll"],
    ["Escape clears the choice first", { chosen: true }, key("Escape"), "clearChosen"],
    ["Escape closes the panel", {}, key("Escape"), "closePanel"],
    ["? opens the settings", {}, key("?"), "settings"],
    ["Down", {}, key("ArrowDown"), "next"],
    ["Up", {}, key("ArrowUp"), "previous"],
    ["Space", {}, key(" "), "toggle"],
    ["Enter", {}, key("Enter"), "playSelected"],
    ["Space on a focused button is the button's", {}, key(" ", {}, button), "passed"],
    ["arrows on the volume slider are the slider's", {}, key("ArrowRight", {}, range), "passed"],
    ["Right seeks the preview's sound", { preview: true }, key("ArrowRight"), "nudge 0.1"],
    ["Left without a preview of the current sound", {}, key("ArrowLeft"), "passed"],
    ["everything waits while a dialog or menu is open", { blocked: true }, key("ArrowDown"), "passed"],
    ["letters play notes on Keys & Kit", { instrument: true }, key("l"), "passed"],
    ["Space plays a note on Keys & Kit", { instrument: true }, key(" "), "passed"],
    ["but longer keys still work there", { instrument: true }, key("ArrowDown"), "next"],
    ["and ? too", { instrument: true }, key("?"), "settings"],
    ["and Ctrl+A", { instrument: true }, key("a", { ctrl: true }), "chooseAll"],
  ])("%s", (_name, state, event, expected) => expect(setup(state)(event)).toBe(expected));
});
