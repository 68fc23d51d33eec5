import { describe, expect, it } from "vitest";
import type { Sample } from "../../src/catalog/records";
import { DEFAULT_FILTERS, type Filters } from "../../src/model/types";
import { compatibleKeys, soundMatcher, soundSearchParams, sortAfterHeader, sortFor, sortSounds } from "../../src/model/soundQuery";
import { chooseByClick, movedEnough } from "../../src/model/selection";
import { safeFileName } from "../../src/model/fileName";
import { categoryTree, subPanelLeft, type CategoryNode } from "../../src/features/sounds/categoryMenu";

const sound = (id: string, over: Partial<Sample> = {}): Sample => ({
  id, packId: 1, packName: "Dusty Keys", name: `Sound ${id}`, format: "wav", category: "Drums / Kicks", peaks: "", loop: false,
  bpm: null, key: null, duration: 1, sampleRate: 44100, channels: 2, size: 100, labels: [], folder: "", fileName: "", ...over,
});
const f = (over: Partial<Filters>): Filters => ({ ...DEFAULT_FILTERS, ...over });
const params = (q: string, filters: Partial<Filters>) =>
  Object.fromEntries(soundSearchParams(q, f(filters), { field: "recent", ascending: false }).filter(([, v]) => v !== undefined && v !== ""));

describe("catalog search parameters", () => {
  it.each([
    ["Am", ["Am", "C", "Dm", "Em"]],
    ["C", ["C", "Am", "F", "G"]],
    ["Bb", ["A#", "Gm", "D#", "F"]],
    ["F#m", ["F#m", "A", "Bm", "C#m"]],
  ])("compatible keys of %s", (key, want) => expect(compatibleKeys(key)).toEqual(want));

  it("sends keys with + compatible, key alone otherwise, and only whole BPMs from 1 to 999", () => {
    expect(params(" kick  ", { key: "Am", compatible: "1", bpmMin: "0", bpmMax: "1200" })).toEqual({ q: "kick", keys: "Am,C,Dm,Em", sort: "recent", dir: "desc" });
    expect(params("", { key: "Am", bpmMin: "95", bpmMax: "9.5", packId: "-3", type: "loop", exclude: " vox " })).toEqual({
      key: "Am", bpmMin: "95", type: "loop", exclude: "vox", sort: "recent", dir: "desc",
    });
  });
});

describe("local filtering", () => {
  const list = [
    sound("1", { name: "Warm pad", key: "C", bpm: 90, loop: true, category: "Synth / Pads", labels: ["dreamy"] }),
    sound("2", { name: "Warm kick", key: "Am", bpm: 120, packId: 2 }),
    sound("3", { name: "Cold kick", key: "Db", bpm: null, labels: ["dark"] }),
    sound("4", { name: "Vocal warm", key: null, bpm: 100, category: "Vocals" }),
  ];
  it.each<[string, string, Partial<Filters>, string[]]>([
    ["two words must both occur", "warm kick", {}, ["2"]],
    ["a Without… word hides every sound containing it", "", { exclude: "warm" }, ["3"]],
    ["type", "", { type: "loop" }, ["1"]],
    ["one-shots", "", { type: "oneshot" }, ["2", "3", "4"]],
    ["key alone, missing keys left out", "", { key: "Am" }, ["2"]],
    ["compatible keys", "", { key: "Am", compatible: "1" }, ["1", "2"]],
    ["flats read as sharps", "", { key: "C#" }, ["3"]],
    ["BPM range leaves out sounds without BPM", "", { bpmMin: "95", bpmMax: "120" }, ["2", "4"]],
    ["category and below, not siblings by prefix", "", { category: "Drums" }, ["2", "3"]],
    ["tag", "", { tag: "dark" }, ["3"]],
    ["pack", "", { packId: "2" }, ["2"]],
  ])("%s", (_, q, filters, want) => expect(list.filter(soundMatcher(f(filters), q)).map((s) => s.id)).toEqual(want));
});

describe("local sorting", () => {
  const list = [sound("10", { name: "b10", bpm: 120, key: "D" }), sound("2", { name: "B2", bpm: null, key: null }), sound("33", { name: "a", bpm: 80, key: "A" })];
  const ids = (field: Parameters<typeof sortFor>[0], ascending: boolean, received = false) => sortSounds(list, { field, ascending }, received).map((s) => s.id);
  it("sorts each field, missing values last ascending and first descending, and keeps the received order when asked", () => {
    expect(ids("bpm", true)).toEqual(["33", "10", "2"]);
    expect(ids("bpm", false)).toEqual(["2", "10", "33"]);
    expect(ids("name", true)).toEqual(["33", "2", "10"]);
    expect(ids("key", true)).toEqual(["33", "10", "2"]);
    expect(ids("recent", false)).toEqual(["33", "10", "2"]);
    expect(ids("recent", false, true)).toEqual(["10", "2", "33"]);
    expect(ids("popular", false)).toEqual(["10", "2", "33"]);
  });
  it("a second header click flips, another header sorts ascending; the list sets its own direction", () => {
    const byBpm = sortAfterHeader({ field: "recent", ascending: false }, "bpm");
    expect(byBpm).toEqual({ field: "bpm", ascending: true });
    expect(sortAfterHeader(byBpm, "bpm")).toEqual({ field: "bpm", ascending: false });
    expect([sortFor("name").ascending, sortFor("popular").ascending, sortFor("recent").ascending]).toEqual([true, false, false]);
  });
});

describe("choosing by click", () => {
  const ids = ["a", "b", "c", "d", "e"];
  it("Ctrl toggles and sets the start; Shift adds the run from it, both included", () => {
    let s = chooseByClick({ chosen: new Set(), anchor: null }, ids, "b", "toggle");
    s = chooseByClick(s, ids, "d", "range");
    expect([...s.chosen].sort()).toEqual(["b", "c", "d"]);
    s = chooseByClick(s, ids, "d", "toggle");
    expect([...s.chosen].sort()).toEqual(["b", "c"]);
  });
  it("Shift without a start, or with a start no longer listed, adds only this one", () => {
    expect([...chooseByClick({ chosen: new Set(), anchor: null }, ids, "c", "range").chosen]).toEqual(["c"]);
    expect([...chooseByClick({ chosen: new Set(["x"]), anchor: "x" }, ids, "c", "range").chosen]).toEqual(["x", "c"]);
  });
  it("a drag starts at 5 px", () => expect([movedEnough(3, 3), movedEnough(4, 3), movedEnough(0, -5)]).toEqual([false, true, true]));
});

describe("file names for the library", () => {
  it.each([
    ['a/b\\c:d*e?f"g<h>i|j\u0001.wav', "x", "a_b_c_d_e_f_g_h_i_j_.wav"],
    ["  ..hidden. ", "x", "hidden"],
    ["???", "sound-7.wav", "sound-7.wav"],
    ["CON.wav", "x", "_CON.wav"],
    ["x".repeat(300) + ".flac", "x", "x".repeat(175) + ".flac"],
  ])("%j", (wanted, fallback, want) => expect(safeFileName(wanted, fallback)).toBe(want));
});

describe("category menu", () => {
  const catalog = ["Drums / Kicks", "Drums / Snares", "Bass", "FX / Risers"];
  const labels = (nodes: CategoryNode[]): unknown[] => nodes.map((n) => (n.children.length ? [n.label, labels(n.children)] : n.label));
  it("offers every catalog step, or the steps on screen in catalog order with unknown ones last and alphabetical", () => {
    expect(labels(categoryTree(catalog))).toEqual([["Drums", ["Kicks", "Snares"]], "Bass", ["FX", ["Risers"]]]);
    expect(labels(categoryTree(catalog, ["Zither", "Bass", "Drums / Snares", "Accordion", "Drums / Kicks / Acoustic"]))).toEqual([
      ["Drums", [["Kicks", ["Acoustic"]], "Snares"]],
      "Bass",
      "Accordion",
      "Zither",
    ]);
    expect(categoryTree(catalog, ["Drums / Kicks"])[0].children[0].value).toBe("Drums / Kicks");
  });
  it.each([
    [{ left: 100, right: 300 }, 1000, 300],
    [{ left: 700, right: 900 }, 1000, 500],
    [{ left: 100, right: 300 }, 480, 6],
  ])("sub-panel beside %j in a window %i px wide starts at %i", (item, width, want) => expect(subPanelLeft(item, 200, width)).toBe(want));
});
