import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPlaceWriter, parsePlace, readPlace, validateView, type Place } from "../../src/bridge/place";
import { cacheRead, cacheWrite, isCachedAccount, isCachedHome, readCachedPack } from "../../src/bridge/memory";

const entry = (view: unknown, filters?: unknown) => ({ view, filters });
const doc = (over: Record<string, unknown> = {}) =>
  JSON.stringify({ v: 1, account: "a@b.co", history: { entries: [entry({ kind: "packs" })], index: 0 }, ...over });
const sound = { id: "5", name: "Kick", pack: "Drums", tags: [] };

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => (warn = vi.spyOn(console, "warn").mockImplementation(() => {})));
afterEach(() => {
  vi.useRealTimers();
  warn.mockRestore();
});

describe("views", () => {
  it.each([
    [{ kind: "likes", extra: 1 }, { kind: "likes" }],
    [{ kind: "midiPack", packId: 3 }, { kind: "midiPack", packId: 3 }],
    [{ kind: "midiPack", packId: 0 }, null],
    [{ kind: "section", id: "" }, null],
    [{ kind: "pack", packId: 2, folder: "x".repeat(1200) }, { kind: "pack", packId: 2, folder: "x".repeat(1000) }],
    [{ kind: "pack", packId: 2.5 }, null],
    [{ kind: "collection", id: "c".repeat(150) }, { kind: "collection", id: "c".repeat(100) }],
    [{ kind: "store", sectionId: "4" }, null],
    [{ kind: "product", productId: 1 }, null],
    [{ kind: "product", productId: 1, sectionId: 2 }, { kind: "product", productId: 1, sectionId: 2 }],
    [{ kind: "settings" }, null],
    ["packs", null],
  ])("%j", (raw, expected) => expect(validateView(raw)).toEqual(expected));
});

describe("reading the window place", () => {
  it.each([
    ["v 2", doc({ v: 2 }), null],
    ["not JSON", "{", null],
    ["no account", doc({ account: 3 }), null],
    ["only unknown views", doc({ history: { entries: [entry({ kind: "x" }), entry({ kind: "y" })], index: 0 } }), null],
    ["no history", doc({ history: null }), null],
  ])("ignores a document with %s", (_, text, expected) => expect(parsePlace(text)).toBe(expected));

  it("keeps the last 50 entries and clamps the index", () => {
    const entries = Array.from({ length: 80 }, (_, i) => entry({ kind: "pack", packId: i + 1 }));
    const place = parsePlace(doc({ history: { entries, index: 70.8 } }))!;
    expect(place.history.entries).toHaveLength(50);
    expect(place.history.entries[0].view).toEqual({ kind: "pack", packId: 31 });
    expect(place.history.index).toBe(49);
    expect(parsePlace(doc({ history: { entries, index: -3 } }))!.history.index).toBe(0);
    expect(parsePlace(doc({ history: { entries } }))!.history.index).toBe(49);
  });

  it("defaults filters, query, sort and sounds", () => {
    const place = parsePlace(
      doc({
        history: { entries: [entry({ kind: "sounds" }, { type: "drums", key: "C#m".repeat(10), compatible: true, bpmMin: 1234567, tag: "t" }), entry({ kind: "zzz" })], index: 0 },
        query: "q".repeat(250),
        sort: { field: "size", ascending: true },
        selected: sound,
        nowPlaying: { ...sound, tags: "x" },
      }),
    )!;
    expect(place.history.entries).toEqual([
      { view: { kind: "sounds" }, filters: { type: "all", key: "C#mC#mC#mC#mC#mC#mC#", bpmMin: "", bpmMax: "", category: "", packId: "", exclude: "", compatible: "", tag: "t" } },
    ]);
    expect(place.query).toHaveLength(200);
    expect(place.sort).toEqual({ field: "recent", ascending: false });
    expect(place.selected).toEqual(sound);
    expect(place.nowPlaying).toBeNull();
  });

  it("uses a place only for the signed-in account and logs a failed read", async () => {
    const bridge = { getUiState: async () => doc() };
    expect(await readPlace(bridge, "a@b.co")).not.toBeNull();
    expect(await readPlace(bridge, "other@b.co")).toBeNull();
    expect(await readPlace({ getUiState: () => Promise.reject(new Error("500")) }, "a@b.co")).toBeNull();
    expect(warn).toHaveBeenCalledWith("Tallowmere: could not read where the window was", expect.any(Error));
  });
});

describe("writing the window place", () => {
  const place = (query: string): Place => ({
    account: "a@b.co",
    history: { entries: Array.from({ length: 60 }, () => ({ view: { kind: "packs" }, filters: parsePlace(doc())!.history.entries[0].filters })), index: 59 },
    query,
    sort: { field: "name", ascending: true },
    selected: null,
    nowPlaying: sound,
  });

  it("writes the newest place at most every 400 ms", async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    const writer = createPlaceWriter({ setUiState: async (t) => (written.push(t), true) }, () => Date.now());
    writer.schedule(place("a"));
    await vi.advanceTimersByTimeAsync(0);
    expect(written).toHaveLength(1);
    writer.schedule(place("b"));
    writer.schedule(place("c"));
    await vi.advanceTimersByTimeAsync(399);
    expect(written).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(written).toHaveLength(2);
    const last = JSON.parse(written[1]);
    expect(last).toMatchObject({ v: 1, account: "a@b.co", query: "c", sort: { field: "name", ascending: true }, selected: null, nowPlaying: sound });
    expect(last.history.entries).toHaveLength(50);
    expect(last.history.index).toBe(49);
  });

  it("logs a refused and a failed write", async () => {
    vi.useFakeTimers();
    createPlaceWriter({ setUiState: async () => false }).schedule(place("a"));
    createPlaceWriter({ setUiState: () => Promise.reject(new Error("x")) }).schedule(place("a"));
    await vi.advanceTimersByTimeAsync(0);
    expect(warn).toHaveBeenCalledWith("Tallowmere: the window's place was too big to keep");
    expect(warn).toHaveBeenCalledWith("Tallowmere: could not remember where the window is", expect.any(Error));
  });
});

describe("memory cache", () => {
  const store = (entries: Record<string, string>, put = true) => ({
    cacheGet: async (key: string) => {
      if (key === "broken") throw new Error("Tallowmere could not read cache/broken (500)");
      return entries[key] ?? null;
    },
    cachePut: async (key: string, value: string) => ((entries[key] = value), put),
  });

  it("returns only values the validator accepts", async () => {
    const s = store({ me: "null", home: '[{"id":"new","packs":[]}]', bad: "{", acct: JSON.stringify({ email: "a", name: "", app: {}, announcements: [] }) });
    expect(await cacheRead(s, "me", isCachedAccount)).toBeNull();
    expect(await cacheRead(s, "acct", isCachedAccount)).not.toBeNull();
    expect(await cacheRead(s, "home", isCachedHome)).toEqual([{ id: "new", packs: [] }]);
    expect(await cacheRead(s, "never", isCachedHome)).toBeNull();
    expect(warn).not.toHaveBeenCalled();
    expect(await cacheRead(s, "bad", isCachedHome)).toBeNull();
    expect(await cacheRead(s, "broken", isCachedHome)).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["Tallowmere: could not read bad from memory", "Tallowmere: could not read broken from memory"]);
  });

  it("reads a cached pack only for the same id and normalises it again", async () => {
    const s = store({ "pack:12": JSON.stringify({ pack: { id: 12, name: "P" }, samples: [{ id: 1 }, { id: "01" }] }) });
    expect(await readCachedPack(s, 12)).toMatchObject({ pack: { id: 12, name: "P" }, samples: [{ id: "1" }] });
    s.cachePut("pack:13", JSON.stringify({ pack: { id: 12 }, samples: [] }));
    expect(await readCachedPack(s, 13)).toBeNull();
  });

  it("logs what could not be kept, with the pack's own wording", async () => {
    cacheWrite(store({}, false), "home", []);
    cacheWrite(store({}, false), "pack:3", {});
    cacheWrite({ cacheGet: async () => null, cachePut: () => Promise.reject(new Error("x")) }, "pack:3", {});
    cacheWrite({ cacheGet: async () => null, cachePut: () => Promise.reject(new Error("x")) }, "me", null);
    await new Promise((r) => setTimeout(r, 0));
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "Tallowmere: home is too big to keep in memory",
      "Tallowmere: this pack is too big to keep in memory",
      "Tallowmere: could not keep the pack in memory",
      "Tallowmere: could not keep me in memory",
    ]);
  });
});
