import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createUserDataStore, type UserDataOptions } from "../../src/userdata/store";
import { readAccountData, readPrefs, defaultPrefs } from "../../src/userdata/document";
import { normaliseSample, type Sample } from "../../src/catalog/records";

const sample = (id: string, extra: Record<string, unknown> = {}): Sample =>
  normaliseSample({ id, name: `Sound ${id}`, packName: "Pack", peaks: "AAAA", ...extra })!;
const acct = (fields: Record<string, unknown>) => ({ version: 2, ...fields });

function open(documentText: string | Promise<string> | Error, over: Partial<UserDataOptions> = {}) {
  const saved: string[] = [];
  const errors: string[] = [];
  let answer: boolean | Error = true;
  const store = createUserDataStore({
    bridge: {
      loadUserData: () => (documentText instanceof Error ? Promise.reject(documentText) : Promise.resolve(documentText)),
      saveUserData: async (t) => {
        saved.push(t);
        if (answer instanceof Error) throw answer;
        return answer;
      },
    },
    onError: (m) => errors.push(m),
    enabled: true,
    owner: "me@x.co",
    now: () => Date.now(),
    ...over,
  });
  return {
    store,
    saved,
    errors,
    lastDoc: () => JSON.parse(saved[saved.length - 1]),
    refuse: (a: boolean | Error) => (answer = a),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("reading account data", () => {
  it("reads anything but version 2 as the defaults", () => {
    expect(readAccountData({ version: 1, likes: [{ id: "1" }] }).likes).toEqual([]);
    expect(readAccountData(null).prefs).toEqual(defaultPrefs());
  });

  it("normalises and limits every list", () => {
    const many = (n: number, f: (i: number) => unknown) => Array.from({ length: n }, (_, i) => f(i));
    const data = readAccountData(
      acct({
        likes: [{ id: "1" }, { id: "01" }, { id: "1", name: "again" }, { id: 2 }, "x"],
        collections: [{ id: "c", name: "n".repeat(90), samples: [{ id: "3" }, { id: "0" }] }, { id: 5, name: "x" }],
        products: { "12": "1.0", "12345678901": "x", abc: "y", "7": 3, "8": "v".repeat(50) },
        dismissed: [1, 2.5, "3", -1, ...many(250, (i) => i + 10)],
        recent: many(120, (i) => ({ id: String(i + 1) })),
        searches: [...many(45, (i) => ({ id: `s${i}`, name: "n", query: 5, filters: { key: "C", n: 4, long: "l".repeat(300) } })), { id: "x" }],
        library: [{ id: "9", peaks: "ZZZ" }],
        jobs: [
          ...many(25, (i) => ({ id: `j${i}`, kind: "sounds", status: "running", total: 2e7, createdAt: -5, ids: ["1", "01", 2, "3"] })),
          { id: "bad", kind: "other" },
          { id: "sync", kind: "sync" },
        ],
        kits: [
          { id: "k1", name: "Big", pads: many(20, (i) => ({ id: String(i + 1) })) },
          { id: "k2", name: "Small", pads: [{ id: "1" }, null, { id: "x" }] },
        ],
        seenAt: "yesterday",
      }),
    );
    expect(data.likes.map((s) => [s.id, s.name])).toEqual([["1", ""], ["2", ""]]);
    expect(data.collections).toHaveLength(1);
    expect(data.collections[0].name).toHaveLength(80);
    expect(data.collections[0].samples.map((s) => s.id)).toEqual(["3"]);
    expect(data.products).toEqual({ "12": "1.0", "8": "v".repeat(40) });
    expect(data.dismissed).toHaveLength(200);
    expect(data.dismissed[0]).toBe(60);
    expect(data.recent.map((s) => s.id).slice(0, 2)).toEqual(["1", "2"]);
    expect(data.recent).toHaveLength(100);
    expect(data.searches).toHaveLength(40);
    expect(data.searches[0]).toEqual({ id: "s0", name: "n", query: "", filters: { key: "C", long: "l".repeat(200) } });
    expect(data.library[0].peaks).toBe("");
    expect(data.jobs).toHaveLength(20);
    expect(data.jobs[18]).toEqual({ id: "j24", kind: "sounds", label: "", total: 10_000_000, status: "paused", createdAt: 0, ids: ["1", "3"] });
    expect(data.jobs[19]).toEqual({ id: "sync", kind: "sync", label: "", total: 0, status: "paused", createdAt: 0 });
    expect(data.kits[0].pads).toHaveLength(16);
    expect(data.kits[1].pads.map((p) => p?.id ?? null)).toEqual(["1", ...Array(15).fill(null)]);
    expect(data.seenAt).toBe(0);
  });

  it.each([
    [{ theme: "blue", scale: 3, play: { bpm: 20.4, pitch: -12.6, key: "C#m" } }, { theme: "dark", scale: 1.4, play: { bpm: 40, pitch: -12, key: "C#m" } }],
    [{ theme: "light", scale: NaN, play: { bpm: 128.5, pitch: "3", key: "Db" } }, { theme: "light", scale: 1, play: { bpm: 129, pitch: 0, key: "" } }],
    [{ autoplay: 1, autoDownload: 0, packView: "categories" }, { autoplay: false, autoDownload: true, packView: "categories" }],
    [{ autoDownload: false, packView: "grid", play: "x" }, { autoDownload: false, packView: "folders", play: defaultPrefs().play }],
  ])("prefs %j", (raw, expected) => expect(readPrefs(raw)).toMatchObject(expected));
});

describe("loading", () => {
  it("reads the older single-account form and saves it back as version 3", async () => {
    const { store, saved, lastDoc } = open(JSON.stringify(acct({ likes: [{ id: "4" }] })));
    await store.ready;
    expect([...store.likes()]).toEqual(["4"]);
    expect(saved).toHaveLength(0);
    store.markSeen(50);
    await vi.advanceTimersByTimeAsync(0);
    expect(lastDoc()).toMatchObject({ version: 3, last: "me@x.co", accounts: { "me@x.co": { version: 2, seenAt: 50, likes: [{ id: "4" }] } } });
  });

  it("adopts data saved under the empty key by an account that has none", async () => {
    const text = JSON.stringify({ version: 3, last: "", accounts: { "": acct({ likes: [{ id: "7" }] }), "o@x.co": acct({}) } });
    const { store, lastDoc } = open(text);
    await store.ready;
    expect([...store.likes()]).toEqual(["7"]);
    store.markSeen(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(Object.keys(lastDoc().accounts)).toEqual(["o@x.co", "me@x.co"]);
  });

  it("uses the document's last account without an owner", async () => {
    const text = JSON.stringify({ version: 3, last: "o@x.co", accounts: { "o@x.co": acct({ likes: [{ id: "8" }] }), "me@x.co": acct({}) } });
    const { store } = open(text, { owner: null });
    await store.ready;
    expect(store.ownerKey()).toBe("o@x.co");
    expect([...store.likes()]).toEqual(["8"]);
  });

  it("keeps only the last 10 other accounts when saving", async () => {
    const accounts = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`u${i}@x.co`, acct({ seenAt: i })]));
    const { store, lastDoc } = open(JSON.stringify({ version: 3, last: "u0@x.co", accounts }));
    await store.ready;
    store.dismiss(3);
    await vi.advanceTimersByTimeAsync(0);
    const keys = Object.keys(lastDoc().accounts);
    expect(keys).toHaveLength(11);
    expect(keys.slice(0, 2)).toEqual(["u2@x.co", "u3@x.co"]);
    expect(lastDoc().accounts["u5@x.co"]).toEqual(acct({ seenAt: 5 }));
  });

  it("reports a damaged file and replaces it at the next save", async () => {
    const { store, errors, lastDoc } = open('{"version":3');
    await store.ready;
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/^Your likes and collections file is damaged: /);
    expect(store.isLoaded()).toBe(true);
    store.toggleLike(sample("1"));
    await vi.advanceTimersByTimeAsync(0);
    expect(lastDoc().accounts["me@x.co"].likes).toHaveLength(1);
  });

  it("never saves after the document could not be read", async () => {
    const { store, errors, saved } = open(new Error("Tallowmere could not read user-data (500)"));
    await store.ready;
    store.toggleLike(sample("1"));
    store.flush();
    await vi.advanceTimersByTimeAsync(2000);
    expect(errors).toEqual(["Tallowmere could not read user-data (500)"]);
    expect(saved).toHaveLength(0);
    expect(store.isLoaded()).toBe(false);
  });

  it("merges changes made before the load finished", async () => {
    let resolve!: (t: string) => void;
    const text = new Promise<string>((r) => (resolve = r));
    const { store, saved, lastDoc } = open(text);
    store.toggleLike(sample("2"));
    store.toggleLike(sample("1"));
    store.addRecent(sample("9"));
    store.dismiss(5);
    store.markSeen(10);
    store.markProductDownloaded(3, "2.0");
    store.setPrefs({ theme: "light" });
    await vi.advanceTimersByTimeAsync(500);
    expect(saved).toHaveLength(0);
    resolve(
      JSON.stringify({
        version: 3,
        last: "me@x.co",
        accounts: {
          "me@x.co": acct({
            likes: [{ id: "1" }, { id: "3" }], recent: [{ id: "8" }, { id: "9" }], dismissed: [7, 5],
            seenAt: 20, products: { "3": "1.0", "4": "1.0" }, prefs: { scale: 1.2 },
          }),
        },
      }),
    );
    await store.ready;
    expect(store.likedSamples().map((s) => s.id)).toEqual(["1", "3", "2"]);
    expect(store.recent().map((s) => s.id)).toEqual(["9", "8"]);
    expect(store.dismissed()).toEqual([7, 5]);
    expect(store.seenAt()).toBe(20);
    expect(store.productVersions()).toEqual({ "3": "2.0", "4": "1.0" });
    expect(store.prefs()).toMatchObject({ theme: "light", scale: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toHaveLength(1);
    expect(lastDoc().accounts["me@x.co"].likes).toHaveLength(3);
  });

  it("takes the loaded preferences when only other things changed", async () => {
    const { store } = open(JSON.stringify(acct({ prefs: { theme: "light" } })));
    store.dismiss(1);
    await store.ready;
    expect(store.prefs().theme).toBe("light");
    expect(store.dismissed()).toEqual([1]);
  });
});

describe("saving", () => {
  async function loaded(text = "") {
    const o = open(text);
    await o.store.ready;
    return o;
  }

  it("saves 100 ms after the previous save, 1200 ms while the library or jobs change", async () => {
    const { store, saved } = await loaded();
    store.dismiss(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(saved).toHaveLength(1);
    store.dismiss(2);
    store.dismiss(3);
    await vi.advanceTimersByTimeAsync(99);
    expect(saved).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toHaveLength(2);
    store.addToLibrary([sample("1")]);
    await vi.advanceTimersByTimeAsync(1199);
    expect(saved).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(saved).toHaveLength(3);
    expect(JSON.parse(saved[2]).accounts["me@x.co"].library[0]).toMatchObject({ id: "1", peaks: "" });
  });

  it("runs a pending save at once when the page is hidden or the store goes away", async () => {
    const { store, saved } = await loaded();
    store.addToLibrary([sample("1")]);
    store.putJob({ id: "j", kind: "sounds", label: "", total: 1, status: "running", createdAt: 1 });
    await vi.advanceTimersByTimeAsync(0);
    const before = saved.length;
    store.removeJob("j");
    store.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(saved.length).toBe(before + 1);
  });

  it("reports a refused or failed save", async () => {
    const { store, errors, refuse } = await loaded();
    refuse(false);
    store.dismiss(1);
    await vi.advanceTimersByTimeAsync(0);
    refuse(new Error("disk gone"));
    store.dismiss(2);
    await vi.advanceTimersByTimeAsync(100);
    expect(errors).toEqual(["Could not save your likes and collections.", "disk gone"]);
  });

  it("reads a job saved while running back as paused", async () => {
    const { store, lastDoc } = await loaded();
    store.putJob({ id: "j", kind: "sync", label: "Sync", total: 9, status: "running", createdAt: 5 });
    await vi.advanceTimersByTimeAsync(0);
    const again = await loaded(JSON.stringify(lastDoc()));
    expect(again.store.jobs()).toEqual([{ id: "j", kind: "sync", label: "Sync", total: 9, status: "paused", createdAt: 5 }]);
  });
});

describe("operations", () => {
  it("toggles likes, keeps collections free of repeats and leaves the first recent sound alone", async () => {
    const { store, saved } = open("");
    await store.ready;
    store.toggleLike(sample("1"));
    store.toggleLike(sample("1"));
    expect(store.likes().size).toBe(0);
    const id = store.createCollection("  Drums  ", sample("1"));
    store.addToCollection(id, sample("1"));
    store.addToCollection(id, sample("2"));
    store.renameCollection(id, " Kit ");
    store.removeFromCollection(id, "1");
    expect(store.collections()).toMatchObject([{ id, name: "Kit", samples: [{ id: "2" }] }]);
    store.addRecent(sample("1"));
    store.addRecent(sample("2"));
    store.addRecent(sample("1"));
    await vi.advanceTimersByTimeAsync(1000);
    const count = saved.length;
    store.addRecent(sample("1"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(saved.length).toBe(count);
    expect(store.recent().map((s) => s.id)).toEqual(["1", "2"]);
  });

  it("applies the limits of each list", async () => {
    const { store } = open("");
    await store.ready;
    for (let i = 0; i < 205; i++) store.dismiss(i);
    store.dismiss(10);
    expect(store.dismissed()).toHaveLength(200);
    expect(store.dismissed().slice(-2)).toEqual([204, 10]);
    for (let i = 0; i < 45; i++) store.saveSearch(` s${i} `, "q".repeat(120), { key: "C", n: 1 });
    expect(store.searches()).toHaveLength(40);
    expect(store.searches()[39]).toMatchObject({ name: "s44", filters: { key: "C" } });
    expect(store.searches()[39].query).toHaveLength(100);
    for (let i = 0; i < 25; i++) store.putJob({ id: `j${i}`, kind: "sounds", label: "", total: 0, status: "paused", createdAt: 0 });
    store.putJob({ id: "j10", kind: "sounds", label: "again", total: 0, status: "running", createdAt: 0 });
    expect(store.jobs()).toHaveLength(20);
    expect(store.jobs()[19]).toMatchObject({ id: "j10", label: "again" });
    const pads = Array(16).fill(null);
    for (let i = 0; i < 32; i++) store.saveKit({ id: `k${i}`, name: "K", pads });
    store.saveKit({ id: "k5", name: "Renamed", pads });
    expect(store.kits()).toHaveLength(30);
    expect(store.kits()[3]).toMatchObject({ id: "k5", name: "Renamed" });
    store.markSeen(10);
    store.markSeen(5);
    expect(store.seenAt()).toBe(10);
    store.setPlayPrefs({ bpm: 90 });
    expect(store.prefs().play).toMatchObject({ bpm: 90, sync: false });
  });

  it("makes ids from the time and 8 random base-36 characters", () => {
    const { store } = open("", { now: () => 36 ** 3, random: () => 0.5 });
    expect(store.newId()).toBe("1000-ii" + "i".repeat(6));
  });
});
