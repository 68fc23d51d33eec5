import { describe, expect, it } from "vitest";
import { isUserSoundId, normaliseFolderPage, normaliseFolders } from "../../src/bridge/folders";
import { folderQuery, folderStatusText, stillScanning } from "../../src/features/folders/folderQuery";
import { DEFAULT_FILTERS, DEFAULT_SORT } from "../../src/model/types";

const sound = (over: Record<string, unknown> = {}) => ({
  id: "u7", name: "groove", path: "/home/me/Loops/groove.wav", type: "loop", bpm: 124, key: "Bbm", duration: 3.87, peaks: "AAEC", ...over,
});

describe("the native folder records", () => {
  it("keeps user sounds with their path and drops anything else", () => {
    const page = normaliseFolderPage({
      total: 9,
      sounds: [sound(), sound({ id: "7" }), sound({ id: "u07" }), sound({ id: "u8", path: 3 }), sound({ id: "u9", type: "", bpm: null, key: null }), "x"],
    });
    expect(page.total).toBe(9);
    expect(page.sounds.map((s) => s.id)).toEqual(["u7", "u9"]);
    expect(page.sounds[0]).toMatchObject({ name: "groove", path: "/home/me/Loops/groove.wav", loop: true, bpm: 124, key: "Bbm", duration: 3.87 });
    expect(page.sounds[1]).toMatchObject({ loop: false, bpm: null, key: null });
    expect(normaliseFolderPage(null)).toEqual({ total: 0, sounds: [] });
    expect(["u1", "u123456789012345", "u0", "u", "1", "u1a", "m1"].map(isUserSoundId)).toEqual([true, true, false, false, false, false, false]);
  });

  it("reads folders with a known state only and counts that are whole and not negative", () => {
    const state = normaliseFolders({
      ready: true,
      busy: "yes",
      filesSeen: -3,
      folders: [
        { id: 1, path: "/a/Loops", name: "Loops", state: "scanning", sounds: 12.7, problems: 1 },
        { id: 2, path: "/b", state: "exploded", sounds: 1 },
        { id: 0, path: "/c" },
        { id: 3, path: 42 },
      ],
    });
    expect(state.ready).toBe(true);
    expect(state.busy).toBe(false);
    expect(state.filesSeen).toBe(0);
    expect(state.folders).toEqual([
      { id: 1, path: "/a/Loops", name: "Loops", state: "scanning", sounds: 12, problems: 1 },
      { id: 2, path: "/b", name: "/b", state: "waiting", sounds: 1, problems: 0 },
    ]);
  });
});

describe("the folder query", () => {
  it("maps the list's text, filters and sort onto the index's query", () => {
    const cases: [Parameters<typeof folderQuery>, ReturnType<typeof folderQuery>][] = [
      [[0, "", DEFAULT_FILTERS, DEFAULT_SORT], { sort: "modified", descending: true }],
      [[3, "  kick  dry ", { ...DEFAULT_FILTERS, type: "oneshot", key: "F#m" }, { field: "name", ascending: true }], { folder: 3, type: "oneshot", key: "F#m", text: "kick  dry", sort: "name", descending: false }],
      [[0, "", { ...DEFAULT_FILTERS, bpmMin: "90", bpmMax: "x" }, { field: "bpm", ascending: true }], { minBpm: 90, sort: "bpm", descending: false }],
      [[0, "", { ...DEFAULT_FILTERS, bpmMin: "-5", bpmMax: " 128 " }, { field: "popular", ascending: false }], { maxBpm: 128, sort: "modified", descending: true }],
    ];
    for (const [args, expected] of cases) expect(folderQuery(...args)).toEqual(expected);
  });

  it("tells each folder's scan state and keeps asking while anything is to come", () => {
    const base = normaliseFolders({ ready: true, folders: [] });
    const folder = { id: 1, path: "/a", name: "a", sounds: 1, problems: 2 } as const;
    expect(folderStatusText({ ...folder, state: "ready" }, base)).toBe("1 sound · 2 unreadable");
    expect(folderStatusText({ ...folder, state: "missing", sounds: 1200 }, base)).toBe("Not found — 1,200 sounds kept");
    const scanning = { ...base, filesSeen: 40, filesToAnalyse: 30, filesAnalysed: 12 };
    expect(folderStatusText({ ...folder, state: "scanning" }, scanning)).toBe("Scanning · 40 files found · analysed 12 of 30");
    expect(folderStatusText({ ...folder, state: "scanning" }, { ...scanning, paused: true })).toBe("Paused · 40 files found · analysed 12 of 30");
    expect(stillScanning(base)).toBe(false);
    expect(stillScanning({ ...base, ready: false })).toBe(true);
    expect(stillScanning({ ...base, busy: true })).toBe(true);
    expect(stillScanning({ ...base, folders: [{ ...folder, state: "waiting" }] })).toBe(true);
  });
});
