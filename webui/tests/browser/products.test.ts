// Flows of the products area against the bundled catalog service.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

async function shot(page: Page, name: string) {
  if (!process.env.TALLOWMERE_SHOTS) return;
  const dir = path.join(DIST_TEST, "shots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

describe("products", () => {
  it("opens a section from the sidebar, filters by platform, and downloads a file through openUrl", async () => {
    const nav = await h.api("/v1/nav", { token: h.ada.token });
    const section = (nav.body.items as { key: string; label: string; sectionId?: number }[]).find((i) => typeof i.sectionId === "number")!;
    const native = new NativeSide({ token: h.ada.token });
    const page = await h.open(native);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator(`[data-nav="section:${section.sectionId}"]`).click();
    await page.locator(".products h1").waitFor();
    expect(await page.locator("#search").getAttribute("placeholder")).toBe("Search products");
    expect(await page.locator(`[data-nav="section:${section.sectionId}"]`).getAttribute("aria-current")).toBe("page");
    await shot(page, "section");

    await page.locator("#search").fill("zzzz-nothing");
    await page.getByText("No products match.").waitFor();
    await page.locator("#search").fill("");
    await page.getByRole("heading", { name: "All products" }).waitFor();

    const card = page.locator(".pack-grid .product-card").first();
    await card.click();
    await page.locator(".product-hero h1").waitFor();
    await shot(page, "product");
    const download = page.locator(".download-buttons button").first();
    if ((await download.count()) === 0) {
      expect(await page.getByText("No download yet.").count()).toBe(1);
      return;
    }
    await download.click();
    await expect.poll(() => native.opened.length).toBe(1);
    expect(native.opened[0].url).toMatch(/^(https:\/\/|magnet:)/);
    expect(native.opened[0].clipboard).toBe("");
    await expect.poll(() => page.locator(".toast").textContent()).toMatch(/^(Opening in your torrent app…|The download started in your browser)$/);
    await expect.poll(() => JSON.parse(native.userData || "{}").accounts?.[h.ada.email]?.products ?? {}).not.toEqual({});
  });
});
