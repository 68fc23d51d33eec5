// @vitest-environment happy-dom
// The Keys & Kit page with the window's key dispatcher and a fake native side.
import { afterEach, describe, expect, it, vi } from "vitest";
import "@preact/signals";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { createMainModel } from "../../src/model/mainModel";
import { createUserDataStore } from "../../src/userdata/store";
import { MainContext, type MainServices } from "../../src/shared/main";
import { createDownloads } from "../../src/model/downloads";
import { InstrumentView } from "../../src/features/instrument/InstrumentView";
import { normaliseSample } from "../../src/catalog/records";
import { toListSound } from "../../src/model/sound";

afterEach(cleanup);

async function openPage(mode: "keys" | "kit" | "off" = "keys") {
  const model = createMainModel({ account: "a@b.c", place: null, writePlace: () => {}, keyTarget: window });
  // The window's own shortcut handler, added before the page: it must not see the page's letters.
  const windowKeys = vi.fn(() => false);
  model.keys.add(windowKeys);
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a@b.c" });
  const notes: [number, number, boolean][] = [];
  const bridge = {
    playNote: async (n: number, v: number, on: boolean) => void notes.push([n, v, on]),
    getSamplerState: async () => ({ mode, keys: false, pads: [] }),
    setSamplerMode: async () => undefined,
    setKeyboardSound: async () => "ok",
    setPad: async () => "ok",
    getDownloads: async () => [],
    subscribe: () => () => undefined,
  };
  const downloads = createDownloads({ bridge: bridge as never, catalog: {} as never, store, toast: model.showToast, showError: model.showError, now: Date.now });
  await downloads.start();
  const services = { model, store, bridge, catalog: {}, downloads, account: { email: "a@b.c" }, now: Date.now, platformText: "" } as unknown as MainServices;
  const view = render(
    <MainContext.Provider value={services}>
      <InstrumentView />
    </MainContext.Provider>,
  );
  await screen.findByRole("button", { name: mode === "keys" ? "C3" : mode === "kit" ? "Pad 1" : "Off" });
  const key = (type: "keyDown" | "keyUp", k: string, code: string, extra: Record<string, unknown> = {}) => fireEvent[type](document.body, { key: k, code, ...extra });
  return { model, notes, key, windowKeys, view };
}

describe("Keys & Kit computer keys", () => {
  it("plays notes with octave shifts and lets go of the note a key started, before the window's shortcuts see the keys", async () => {
    const { notes, key, windowKeys } = await openPage();
    key("keyDown", "x", "KeyX");
    key("keyDown", "k", "KeyK"); // octave +1: 60 + 12 + 12
    key("keyUp", "k", "KeyK");
    key("keyDown", "a", "KeyA");
    key("keyDown", "a", "KeyA", { repeat: true });
    key("keyDown", "x", "KeyX");
    key("keyUp", "a", "KeyA");
    expect(notes).toEqual([[84, 0.9, true], [84, 0.9, false], [72, 0.9, true], [72, 0.9, false]]);
    expect(screen.getByText("Octave +2")).toBeTruthy();
    expect(windowKeys).not.toHaveBeenCalled();
    for (let i = 0; i < 5; i++) key("keyDown", "x", "KeyX");
    expect(screen.getByText("Octave +3")).toBeTruthy();
  });

  it("leaves keys with Ctrl, Alt or in a text field to others", async () => {
    const { notes, key, windowKeys, view } = await openPage();
    key("keyDown", "a", "KeyA", { ctrlKey: true });
    key("keyDown", "s", "KeyS", { altKey: true });
    const field = document.createElement("input");
    view.container.append(field);
    fireEvent.keyDown(field, { key: "d", code: "KeyD" });
    key("keyDown", "?", "Slash");
    expect(notes).toEqual([]);
    expect(windowKeys).toHaveBeenCalledTimes(4);
  });

  it("plays pads in Kit mode, nothing in Off mode, and silences held notes when the window loses focus or the page closes", async () => {
    const kit = await openPage("kit");
    kit.key("keyDown", "1", "Digit1");
    kit.key("keyDown", "z", "KeyZ");
    fireEvent.blur(window);
    kit.key("keyDown", "v", "KeyV");
    cleanup();
    // Preact runs an unmounted page's clean-ups after the next frame.
    await waitFor(() => expect(kit.notes).toHaveLength(6));
    expect(kit.notes).toEqual([[48, 0.9, true], [36, 0.9, true], [48, 0.9, false], [36, 0.9, false], [39, 0.9, true], [39, 0, false]]);
    const off = await openPage("off");
    off.key("keyDown", "a", "KeyA");
    expect(off.notes).toEqual([]);
    expect(screen.getByText("MIDI from your keyboard and DAW is ignored while this is off.")).toBeTruthy();
  });

  it("plays a key by pointer with capture, and offers the selected sound for the keys", async () => {
    const { notes, model } = await openPage();
    const c4 = screen.getByRole("button", { name: "C4" });
    fireEvent.pointerDown(c4, { button: 0, pointerId: 3 });
    fireEvent.pointerUp(c4, { button: 0, pointerId: 3 });
    fireEvent.pointerDown(c4, { button: 2, pointerId: 4 });
    expect(notes).toEqual([[72, 0.9, true], [72, 0.9, false]]);
    expect(screen.getByRole("button", { name: "Select a sound first" }).hasAttribute("disabled")).toBe(true);
    model.selected.value = toListSound(normaliseSample({ id: "5", name: "Soft Keys", key: "Am" })!);
    fireEvent.click(await screen.findByRole("button", { name: "Use “Soft Keys”" }));
    await waitFor(() => expect(screen.getByText("Soft Keys")).toBeTruthy());
    expect(screen.getByText(/· Am/)).toBeTruthy();
  });
});
