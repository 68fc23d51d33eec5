import { describe, expect, it, vi } from "vitest";
import { listDataOf, packsOf } from "../../src/features/sounds/listData";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the filter bar's catalog choices", () => {
  it("are asked again by the next list after a failed answer, and kept once loaded", async () => {
    let up = false;
    const catalog = {
      packs: vi.fn(async () => (up ? { packs: [{ id: 2, name: "Beta" }, { id: 1, name: "alpha" }] } : Promise.reject(new Error("offline")))),
      categories: vi.fn(async () => (up ? ["Drums"] : Promise.reject(new Error("offline")))),
    };
    const first = listDataOf(catalog as never);
    await settle();
    expect([first.packs.value, first.categories.value]).toEqual([[], []]);
    up = true;
    const second = listDataOf(catalog as never);
    await settle();
    expect(second.packs.value.map((p) => p.name)).toEqual(["alpha", "Beta"]);
    expect(second.categories.value).toEqual(["Drums"]);
    expect(listDataOf(catalog as never)).toBe(second);
    expect(catalog.packs).toHaveBeenCalledTimes(2);
  });

  it("tell each failure with a way to ask again for the part that failed", async () => {
    let up = false;
    const catalog = {
      packs: vi.fn(async () => (up ? { packs: [{ id: 1, name: "Alpha" }] } : Promise.reject(new Error("Could not reach Tallowmere.")))),
      categories: vi.fn(async () => ["Drums"]),
    };
    const told: [string, () => void][] = [];
    const data = listDataOf(catalog as never, (message, retry) => told.push([message, retry]));
    await settle();
    expect(told.map(([m]) => m)).toEqual(["The pack list could not be loaded. Could not reach Tallowmere."]);
    up = true;
    told[0][1]();
    await settle();
    expect(data.packs.value.map((p) => p.name)).toEqual(["Alpha"]);
    expect([catalog.packs.mock.calls.length, catalog.categories.mock.calls.length]).toEqual([2, 1]);
  });

  it("fall back to the listed sounds' packs, once each, by name", () => {
    const sounds = [
      { packId: 7, packName: "Pack 10" },
      { packId: 3, packName: "pack 9" },
      { packId: 7, packName: "Pack 10" },
    ];
    expect(packsOf(sounds)).toEqual([
      { id: 3, name: "pack 9" },
      { id: 7, name: "Pack 10" },
    ]);
  });
});
