import { describe, expect, it } from "vitest";
import { fileDetail, hasUpdate, orderFiles, passesFilters, productColour, userPlatform } from "../../src/features/products/productRules";
import type { Product, ProductFile } from "../../src/catalog/records";

const file = (over: Partial<ProductFile>): ProductFile => ({ id: 1, platform: "any", label: "", kind: "upload", fileName: "", size: 0, ...over });
const product = (over: Partial<Product>): Product =>
  ({ id: 3, sectionId: 1, name: "Tape Echo", shortDescription: "Warm delay", version: "1.1", category: "Plug-in", color: "", platforms: ["windows", "mac"], formats: [], tags: ["delay"], hasThumb: false, screenshotCount: 0, downloadCount: 0, versionUpdatedAt: null, ...over });

describe("products", () => {
  it.each([
    ["MacIntel Mozilla/5.0 (Macintosh)", "mac"],
    ["Linux x86_64 Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["Linux armv8 Mozilla/5.0 (Linux; Android 14)", "windows"],
    ["Win32 Mozilla/5.0 (Windows NT 10.0)", "windows"],
  ])("platform of %j is %s", (text, want) => expect(userPlatform(text)).toBe(want));

  it.each([
    [{ "3": "1.0" }, "1.1", true],
    [{}, "1.1", false],
    [{ "3": "1.0" }, "", false],
    [{ "3": "1.1" }, "1.1", false],
  ])("recorded %j, catalog %j: update %s", (versions, version, want) => expect(hasUpdate(product({ version }), versions)).toBe(want));

  it("lists the user's platform first, otherwise in the received order, and offers no torrent link", () => {
    const files = [
      file({ id: 1, platform: "windows" }),
      file({ id: 4, platform: "linux", kind: "magnet" }),
      file({ id: 2, platform: "any" }),
      file({ id: 3, platform: "linux" }),
    ];
    expect(orderFiles(files, "linux").map((f) => f.id)).toEqual([3, 1, 2]);
    expect(orderFiles(files, "mac").map((f) => f.id)).toEqual([1, 2, 3]);
  });

  it.each([
    [file({ kind: "magnet", label: "Full" }), "Full — Magnet link"],
    [file({ kind: "link" }), "Download link"],
    [file({ fileName: "echo-1.1.dmg", size: 5 * 1024 * 1024 + 200_000 }), "DMG · 5.2 MB"],
    [file({ fileName: "readme", size: 0 }), ""],
  ])("second line %#", (f, want) => expect(fileDetail(f)).toBe(want));

  it("filters by platform and by words in name, description, category and tags", () => {
    const p = product({});
    expect([passesFilters(p, "linux", ""), passesFilters(p, "mac", " DELAY "), passesFilters(p, null, "plug-in"), passesFilters(p, null, "reverb")]).toEqual([false, true, true, false]);
  });

  it("uses a product colour only when it is a plain hex colour", () => {
    expect(productColour(product({ color: "#12abEF" }))).toBe("#12abEF");
    expect(productColour(product({ color: "red;background:url(x)" }))).toMatch(/^hsl\(/);
  });
});
