import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effect } from "@preact/signals-core";
import { createMainModel, SEARCH_DELAY_MS, TOAST_MS } from "../../src/model/mainModel";
import type { Place } from "../../src/bridge/place";
import { createKeyDispatcher } from "../../src/model/keys";
import { createUserDataStore } from "../../src/userdata/store";
import { normaliseSample } from "../../src/catalog/records";

function setup(place: Place | null = null) {
  const writes: Place[] = [];
  const model = createMainModel({ account: "ada@example.com", place, writePlace: (p) => writes.push(p), keyTarget: null });
  return { model, writes };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("navigation", () => {
  it("keeps the last 50 of 60 openings; back then open drops the forward entries", () => {
    const { model } = setup();
    for (let id = 1; id <= 60; id++) model.open({ kind: "pack", packId: id });
    expect(model.history.value.entries).toHaveLength(50);
    expect(model.history.value.entries[0].view).toEqual({ kind: "pack", packId: 11 });
    model.back();
    model.back();
    expect(model.view.value).toEqual({ kind: "pack", packId: 58 });
    expect(model.canGoForward.value).toBe(true);
    model.open({ kind: "likes" });
    expect(model.history.value.entries.at(-1)!.view).toEqual({ kind: "likes" });
    expect(model.history.value.entries.at(-2)!.view).toEqual({ kind: "pack", packId: 58 });
    expect(model.canGoForward.value).toBe(false);
  });

  it("opening clears the search text, the sort and the choice; back clears the search but not the sort; filters change in place", () => {
    const { model } = setup();
    model.open({ kind: "sounds" }, { type: "loop" });
    model.setQuery("kick");
    model.sort.value = { field: "bpm", ascending: true };
    model.chosen.value = new Set(["1"]);
    model.setFilters({ key: "Am" });
    expect(model.history.value.entries).toHaveLength(2);
    expect(model.filters.value).toMatchObject({ type: "loop", key: "Am" });
    model.back();
    expect([model.query.value, model.sort.value.field, model.chosen.value.size]).toEqual(["", "bpm", 0]);
    model.forward();
    model.open({ kind: "likes" });
    expect(model.sort.value).toEqual({ field: "recent", ascending: false });
  });

  it("opens a pack known to hold only MIDI files on its MIDI page", () => {
    const { model } = setup();
    model.rememberPacks([{ id: 7, sampleCount: 0, midiCount: 4 } as never, { id: 8, sampleCount: 3, midiCount: 4 } as never]);
    model.openPack(7);
    expect(model.view.value).toEqual({ kind: "midiPack", packId: 7 });
    model.openPack(8);
    expect(model.view.value).toEqual({ kind: "pack", packId: 8 });
  });
});

describe("search text", () => {
  it("is used by the catalog 300 ms after the last keystroke, trimmed; a new view drops a pending one", () => {
    const { model } = setup();
    model.setQuery(" ki");
    vi.advanceTimersByTime(200);
    model.setQuery(" kick ");
    vi.advanceTimersByTime(SEARCH_DELAY_MS - 1);
    expect([model.query.value, model.catalogQuery.value]).toEqual([" kick ", ""]);
    vi.advanceTimersByTime(1);
    expect(model.catalogQuery.value).toBe("kick");
    model.setQuery("snare");
    model.open({ kind: "likes" });
    vi.advanceTimersByTime(SEARCH_DELAY_MS);
    expect(model.catalogQuery.value).toBe("");
  });

  it("is cut to 100 characters", () => {
    const { model } = setup();
    model.setQuery("x".repeat(150));
    expect(model.query.value).toHaveLength(100);
  });
});

describe("window place", () => {
  const restored: Place = {
    account: "ada@example.com",
    history: { entries: [{ view: { kind: "likes" }, filters: { type: "all" } as never }], index: 0 },
    query: "pad",
    sort: { field: "name", ascending: true },
    selected: null,
    nowPlaying: null,
  };

  it("starts where the place was and writes after each change, not before", () => {
    const { model, writes } = setup(restored);
    expect([model.view.value.kind, model.query.value, model.sort.value.field]).toEqual(["likes", "pad", "name"]);
    expect(writes).toHaveLength(0);
    model.open({ kind: "pack", packId: 3 });
    expect(writes.at(-1)).toMatchObject({ account: "ada@example.com", history: { index: 1 }, query: "" });
    const sound = { id: "5", name: "Kick", pack: "Drums", tags: [] };
    model.selected.value = sound;
    expect(writes.at(-1)!.selected).toEqual(sound);
  });
});

describe("toast and error banner", () => {
  it("the toast hides after 4 s, a newer one restarts the time; the banner stays until dismissed", () => {
    const { model } = setup();
    model.showToast("One");
    vi.advanceTimersByTime(TOAST_MS - 100);
    model.showToast("Two");
    vi.advanceTimersByTime(TOAST_MS - 100);
    expect(model.toast.value).toBe("Two");
    vi.advanceTimersByTime(100);
    expect(model.toast.value).toBeNull();
    model.showError(new Error("Broken."));
    vi.advanceTimersByTime(60_000);
    expect(model.errorBanner.value).toBe("Broken.");
    model.dismissError();
    expect(model.errorBanner.value).toBeNull();
  });

  it("belong to one model: a new account's model starts without them", () => {
    const a = setup().model;
    a.showError("Account A failed.");
    a.showToast("A toast");
    a.dispose();
    const b = setup().model;
    expect([b.errorBanner.value, b.toast.value]).toEqual([null, null]);
  });
});

describe("key dispatcher", () => {
  it("asks the newest handler first, in the capture phase, and stops at the one that takes the key", () => {
    const target = new EventTarget();
    const keys = createKeyDispatcher(target);
    const seen: string[] = [];
    keys.add(() => (seen.push("old"), true));
    const off = keys.add((e) => (seen.push("new"), e.key === "Escape"));
    const esc = Object.assign(new Event("keydown", { cancelable: true }), { key: "Escape" });
    target.dispatchEvent(esc);
    expect([seen, esc.defaultPrevented]).toEqual([["new"], true]);
    off();
    target.dispatchEvent(Object.assign(new Event("keydown"), { key: "a" }));
    expect(seen).toEqual(["new", "old"]);
  });
});

describe("user data slices", () => {
  it("a change to the library wakes the library's readers only", async () => {
    const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "ada@example.com" });
    await store.ready;
    const runs = { likes: 0, library: 0 };
    const stops = [effect(() => void (store.slices.likes.value, runs.likes++)), effect(() => void (store.slices.library.value, runs.library++))];
    const sample = normaliseSample({ id: 42, name: "Kick", packName: "Drums" })!;
    store.addToLibrary([sample]);
    store.addToLibrary([sample]);
    expect(runs).toEqual({ likes: 1, library: 2 });
    store.toggleLike(sample);
    expect(runs).toEqual({ likes: 2, library: 2 });
    expect(store.slices.likedIds.value.has("42")).toBe(true);
    stops.forEach((s) => s());
    store.dispose();
  });
});
