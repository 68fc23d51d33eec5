// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import "@preact/signals";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { createShortcuts } from "../../src/features/player/shortcuts";
import type { Sample } from "../../src/catalog/records";
import { createDownloads } from "../../src/model/downloads";
import { createMainModel } from "../../src/model/mainModel";
import { createUserDataStore } from "../../src/userdata/store";
import { MainContext, type MainServices } from "../../src/shared/main";
import { SoundList, SoundListSlot, type SoundListProps } from "../../src/shared/ui/SoundList";
import { SoundListView } from "../../src/features/sounds/SoundListView";

// Each model listens for keys on the window: a test's model goes with its test.
const models: { dispose(): void }[] = [];
afterEach(() => {
  cleanup();
  for (const m of models.splice(0)) m.dispose();
});

const sound = (id: string, over: Partial<Sample> = {}): Sample => ({
  id, packId: 1, packName: "Pack", name: `Sound ${id}`, format: "wav", category: "Drums / Kicks", peaks: "", loop: id === "1",
  bpm: null, key: null, duration: 1, sampleRate: 44100, channels: 2, size: 100, labels: [], folder: "", fileName: "", ...over,
});

async function renderList(props: SoundListProps) {
  const model = createMainModel({ account: "a", place: null, writePlace: () => {}, keyTarget: window });
  models.push(model);
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a" });
  await store.ready;
  const catalog = { coverUrl: () => "", packs: async () => ({ packs: [], hasMore: false }), categories: async () => [] };
  const bridge = { download: async () => true, getDownloads: async () => [], subscribe: () => () => {}, reveal: async () => true, cancelDownloads: async () => 0 };
  const downloads = createDownloads({ bridge, catalog: catalog as never, store, toast: () => {}, showError: () => {}, now: Date.now });
  const services = { model, store, catalog, bridge, downloads, account: { email: "a" }, now: Date.now, platformText: "" } as unknown as MainServices;
  const view = render(
    <MainContext.Provider value={services}>
      <SoundListSlot.Provider value={SoundListView}>
        <main class="content">
          <SoundList {...props} />
        </main>
      </SoundListSlot.Provider>
    </MainContext.Provider>,
  );
  return { model, view };
}

describe("sound list empty states and filters", () => {
  it.each<[string, SoundListProps, string]>([
    ["loading", { sounds: [], loading: true }, "Loading sounds…"],
    ["the view's own text", { sounds: [], emptyText: "Sounds you like show up here." }, "Sounds you like show up here."],
    ["no text of its own", { sounds: [] }, "No sounds here yet."],
  ])("%s", async (_, props, text) => {
    await renderList(props);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("says when filters hide everything, and Clear filters outside the sounds view also resets the type", async () => {
    const { model } = await renderList({ sounds: [sound("1"), sound("2")], emptyText: "Nothing yet." });
    expect(screen.getByText("2 sounds")).toBeTruthy();
    model.setFilters({ type: "oneshot", category: "Drums" });
    await screen.findByText("1 sound");
    model.setFilters({ category: "Bass" });
    await screen.findByText("No sounds match these filters.");
    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    await screen.findByText("2 sounds");
    expect(model.filters.value.type).toBe("all");
  });

  it("the sounds view keeps the type on Clear filters and offers Save search for search text alone", async () => {
    const { model } = await renderList({ sounds: [sound("1")], source: "catalog", soundsView: true, hasMore: true });
    expect(screen.getByText("1+ sound")).toBeTruthy();
    model.setFilters({ type: "loop", tag: "dark" });
    fireEvent.click(await screen.findByRole("button", { name: "Clear filters" }));
    expect(model.filters.value).toMatchObject({ type: "loop", tag: "" });
    expect(screen.queryByRole("button", { name: "Save search" })).toBeNull();
    model.query.value = "kick";
    await screen.findByRole("button", { name: "Save search" });
  });

  it("asks for the next page when the drawn rows come within 20 of the end, not while a page loads or when none is left", async () => {
    const asked: string[] = [];
    const many = Array.from({ length: 30 }, (_, i) => sound(String(i + 1)));
    for (const [name, props] of [
      ["near the end", { hasMore: true }],
      ["loading", { hasMore: true, loading: true }],
      ["no more", { hasMore: false }],
    ] as const) {
      await renderList({ sounds: many, source: "catalog", onEnd: () => asked.push(name), ...props });
      await new Promise((r) => setTimeout(r, 20));
      cleanup();
    }
    // Before the first measure a list draws the rows the window's height holds (768 px here: 14): within 20 of the end of 30, not of 60.
    expect(asked).toEqual(["near the end"]);
    const far = Array.from({ length: 60 }, (_, i) => sound(String(i + 1)));
    await renderList({ sounds: far, source: "catalog", hasMore: true, onEnd: () => asked.push("far") });
    await new Promise((r) => setTimeout(r, 20));
    expect(asked).toEqual(["near the end"]);
  });

  it("a press on a row's name or tag that moves 5 px drags the sound; a click on a tag filters without playing", async () => {
    const { model } = await renderList({ sounds: [sound("2", { labels: ["dark"] })] });
    const played: string[] = [];
    const dragged: string[][] = [];
    model.setSoundActions({ onPlay: (s) => played.push(s.id), onDragStart: (list) => dragged.push(list.map((s) => s.id)) });
    const tag = screen.getByRole("button", { name: "#dark" });
    const press = (target: Element, moveBy: number) => {
      fireEvent.pointerDown(target, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
      if (moveBy) fireEvent.pointerMove(target, { pointerId: 1, buttons: 1, clientX: 10 + moveBy, clientY: 10 });
      fireEvent.pointerUp(target, { pointerId: 1, clientX: 10 + moveBy, clientY: 10 });
      fireEvent.click(target);
    };
    press(tag, 8);
    press(screen.getByText("Sound 2"), 8);
    expect([dragged, played, model.filters.value.tag]).toEqual([[["2"], ["2"]], [], ""]);
    press(tag, 0);
    expect([played, model.filters.value.tag]).toEqual([[], "dark"]);
    press(screen.getByText("Sound 2"), 0);
    // Between the row's buttons is still the row; the buttons are not.
    press(document.querySelector(".row-actions")!, 0);
    press(screen.getByRole("button", { name: "Like" }), 8);
    expect([played, dragged.length]).toEqual([["2", "2"], 2]);
  });
});

describe("open menus own the keyboard", () => {
  it.each([
    ["a row's menu", () => screen.getAllByRole("button", { name: "More" })[0]],
    ["the category menu", () => screen.getByRole("button", { name: /^Category/ })],
  ])("%s takes arrows and letters; Escape closes only it and gives focus back", async (_, opener) => {
    const { model } = await renderList({ sounds: [sound("1"), sound("2")] });
    model.chosen.value = new Set(["1"]);
    // What stands behind the menu: the list's keys and the window's shortcuts.
    const behind: string[] = [];
    model.keys.add((e) => (behind.push(e.key), true));
    const button = opener();
    button.focus();
    fireEvent.click(button);
    const items = await screen.findAllByRole("menuitem");
    expect(document.activeElement).toBe(items[0]);
    expect(model.menu.value).not.toBeNull();
    for (const key of ["ArrowDown", "ArrowDown", "ArrowUp", "l", "d", "e", "Home", "End"]) fireEvent.keyDown(document.activeElement!, { key });
    const enabled = items.filter((i) => !(i as HTMLButtonElement).disabled && i.closest('[role="menu"]') === items[0].closest('[role="menu"]'));
    expect(document.activeElement).toBe(enabled[enabled.length - 1]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryAllByRole("menuitem")).toEqual([]);
    expect(document.activeElement).toBe(button);
    expect([behind, [...model.chosen.value], model.menu.value]).toEqual([[], ["1"], null]);
  });

  it("Enter chooses the focused item of a row's menu", async () => {
    const { model } = await renderList({ sounds: [sound("1")] });
    model.keys.add(() => true);
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    await screen.findAllByRole("menuitem");
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    await screen.findByRole("button", { name: "Unlike" });
    expect(screen.queryAllByRole("menuitem")).toEqual([]);
  });
});

describe("the list by keyboard", () => {
  it("is one tab stop; arrows, Home and End move it and play; Enter and Space play, L likes, M opens the menu; the player's shortcuts keep out", async () => {
    const { model } = await renderList({ sounds: [sound("1"), sound("2"), sound("3")] });
    const played: string[] = [];
    model.setSoundActions({ onPlay: (s) => played.push(s.id), onAudition: (s) => played.push(`audition ${s.id}`) });
    const next: string[] = [];
    model.keys.add(createShortcuts({ blocked: () => false, onInstrumentPage: () => false, hasChosen: () => false, clearChosen() {}, closePanel() {}, chooseAll() {}, hasCurrent: () => true, like: () => next.push("like"), download() {}, edit() {}, nudge: () => true, next: () => next.push("next"), previous: () => next.push("previous"), toggle: () => next.push("toggle"), playSelected: () => next.push("play") }));
    // Newest first: 3, 2, 1.
    const rows = () => [0, 1, 2].map((i) => document.querySelector<HTMLElement>(`.sound-row[data-index="${i}"]`)!);
    expect(rows().map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    expect(screen.getByRole("grid", { name: "Sounds" })).toBeTruthy();
    rows()[0].focus();
    const press = async (key: string) => {
      fireEvent.keyDown(document.activeElement!, { key });
      await new Promise((r) => setTimeout(r, 20));
    };
    await press("ArrowDown");
    expect(document.activeElement).toBe(rows()[1]);
    expect(rows().map((r) => r.tabIndex)).toEqual([-1, 0, -1]);
    await press("End");
    expect(document.activeElement).toBe(rows()[2]);
    await press("Home");
    expect(document.activeElement).toBe(rows()[0]);
    await press("Enter");
    await press(" ");
    await press("l");
    // Moving auditions the row moved to; Enter and Space play the focused one.
    expect(played).toEqual(["audition 2", "audition 1", "audition 3", "3", "3"]);
    expect(document.getElementById(rows()[0].getAttribute("aria-labelledby")!)!.textContent).toBe("Sound 3, one-shot, liked");
    await press("m");
    await screen.findAllByRole("menuitem");
    await press("Escape");
    expect(screen.queryAllByRole("menuitem")).toEqual([]);
    expect(document.activeElement).toBe(rows()[0]);
    expect(next).toEqual([]);
  });
});
