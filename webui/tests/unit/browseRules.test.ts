import { describe, expect, it } from "vitest";
import { buildFolderTree, findNode, inFolder, normaliseFolder, startNode, trail } from "../../src/features/browse/folderTree";
import { categoryAfterClick, categoryRows } from "../../src/features/browse/categoryTabs";
import { age, count, coverGradient, duration, initials, nameColour, packCounts, shortCounts, size } from "../../src/shared/ui/format";

describe("folder tree", () => {
  it.each([
    ["\\Pack\\ Loops /", "Pack/Loops"],
    ["//a//b/", "a/b"],
    ["   ", ""],
  ])("normalises %j to %j", (raw, want) => expect(normaliseFolder(raw)).toBe(want));

  it("starts in Pack/Loops when every sound lies there, and counts direct and total sounds", () => {
    const root = buildFolderTree(["Pack/Loops", "Pack\\Loops", " Pack / Loops "], "My pack");
    expect(startNode(root).path).toBe("Pack/Loops");
    expect([root.total, findNode(root, "Pack")!.direct, findNode(root, "Pack/Loops")!.direct]).toEqual([3, 0, 3]);
  });

  it("sorts children numeric-aware and case-insensitively, stops at a node with sounds of its own", () => {
    const root = buildFolderTree(["Kit/drum 10", "Kit/Drum 2", "Kit/bass", "Kit"], "P");
    const kit = startNode(root);
    expect(kit.path).toBe("Kit");
    expect(kit.children.map((c) => c.name)).toEqual(["bass", "Drum 2", "drum 10"]);
    expect(trail(kit, findNode(root, "Kit/Drum 2")!).map((n) => n.name)).toEqual(["Kit", "Drum 2"]);
  });

  it.each([
    ["A/B", "A/B", false, true],
    ["A/B/C", "A/B", false, false],
    ["A/B/C", "A/B", true, true],
    ["A/BC", "A/B", true, false],
    ["X", "", true, true],
  ])("sound in %j, folder %j, sub-folders %s: %s", (sound, current, sub, want) => expect(inFolder(sound, current, sub)).toBe(want));
});

describe("category tabs", () => {
  const sounds = ["Drums / Kicks", "Drums / Kicks / Acoustic", "Drums / Snares", "Bass"];
  it("shows the top row, then a row per selected step with sub-categories", () => {
    const rows = categoryRows(["Drums / Kicks", "Bass", "FX"], sounds, "Drums / Kicks");
    expect(rows.map((r) => [r.allLabel, r.allCount, r.active])).toEqual([
      ["All", 4, "Drums"],
      ["All Drums", 3, "Drums / Kicks"],
      ["All Kicks", 2, ""],
    ]);
    expect(rows[0].tabs.map((t) => `${t.label} ${t.count}${t.hasChildren ? " ›" : ""}`)).toEqual(["Bass 1", "Drums 3 ›", "FX 0"]);
  });
  it("a click on the selected tab selects its parent", () => {
    expect(categoryAfterClick("Drums / Kicks", "Drums / Kicks")).toBe("Drums");
    expect(categoryAfterClick("Drums", "Drums")).toBe("");
    expect(categoryAfterClick("Drums", "Bass")).toBe("Bass");
  });
});

describe("display formats", () => {
  it.each([
    [count(1, "sound"), "1 sound"],
    [count(1204, "sound"), "1,204 sounds"],
    [duration(0), "–"],
    [duration(NaN), "–"],
    [duration(4.24), "4.2s"],
    [duration(65.6), "1:06"],
    [size(0), "–"],
    [size(512), "512 B"],
    [size(1536), "1.5 KB"],
    [size(15 * 1024 * 1024), "15 MB"],
    [packCounts({ loopCount: 1, oneShotCount: 0, midiCount: 12 }), "1 loop · 12 MIDI"],
    [shortCounts({ loopCount: 0, oneShotCount: 0, sampleCount: 3 }), "3 sounds"],
    [age(1000, 1000 + 59 * 60_000), "just now"],
    [age(0, 5 * 3_600_000 + 1), "5 h ago"],
    [age(0, 50 * 3_600_000), "2 d ago"],
    [initials("lo-fi_dreams vol 2"), "LF"],
  ])("%j", (got, want) => expect(got).toBe(want));

  it("derives the pack colour from a 32-bit hash of the name", () => {
    // "ab": 97 * 31 + 98 = 3105, hue 225.
    expect(nameColour("ab")).toBe("hsl(225 55% 42%)");
    expect(coverGradient("ab")).toBe("linear-gradient(135deg, hsl(225 65% 48%), hsl(275 60% 26%))");
    expect(nameColour("a very long pack name that overflows the hash")).toMatch(/^hsl\(\d+ 55% 42%\)$/);
  });
});

describe("virtual rows", () => {
  it.each([
    [1000, 0, 560, [0, 16]],
    [1000, -56 * 100, 560, [94, 116]],
    [1000, 300, 560, [0, 11]],
    [12, -56 * 100, 560, [12, 12]],
    [0, 0, 560, [0, 0]],
  ] as const)("%i rows, list top %i, view %i px: rows %j", async (count, top, height, want) => {
    const { visibleRange } = await import("../../src/shared/ui/virtualRange");
    expect(visibleRange(count, top, height)).toEqual(want);
  });

  it("never draws more rows than the view's slots, wherever it is scrolled, so recycled row keys stay unique", async () => {
    const { rowSlots, visibleRange, ROW_HEIGHT } = await import("../../src/shared/ui/virtualRange");
    for (const height of [1, 55, 56, 57, 560, 899, 2160])
      for (let top = 300; top > -ROW_HEIGHT * 40; top -= 7) {
        const [first, end] = visibleRange(100_000, top, height);
        expect(end - first).toBeLessThanOrEqual(rowSlots(height));
      }
  });
});
