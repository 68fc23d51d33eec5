// Every view and dialog checked by axe-core in both themes: no critical or
// serious violation of WCAG 2.1 A and AA.
import { AxeBuilder } from "@axe-core/playwright";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

interface Finding {
  where: string;
  rule: string;
  impact: string;
  targets: string[];
}

/** The critical and serious findings on the page as it stands; `only`: the part that changed
 *  since the last whole-page check (a view, a dialog, a menu), which keeps each check short. */
async function check(page: Page, where: string, only?: string): Promise<Finding[]> {
  let axe = new AxeBuilder({ page }).withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]);
  if (only) axe = axe.include(only);
  const result = await axe.analyze();
  return result.violations
    .filter((v) => v.impact === "critical" || v.impact === "serious")
    .map((v) => ({ where, rule: v.id, impact: v.impact!, targets: v.nodes.slice(0, 4).map((n) => n.target.join(" ")) }));
}

const userData = (theme: string, collection: { id: string; name: string; samples: unknown[] } | null) =>
  JSON.stringify({
    version: 3,
    last: h.ada.email,
    accounts: { [h.ada.email]: { version: 2, prefs: { theme, autoDownload: false }, collections: collection ? [collection] : [] } },
  });

describe.each(["dark", "light"])("the %s theme", (theme) => {
  it("has no critical or serious violation on any view or dialog", { timeout: 120_000 }, async () => {
    const listed = await h.api("/v1/samples?limit=3", { token: h.ada.token });
    const samples = (listed.body.samples as { id: number }[]).map((s) => ({ ...s, id: String(s.id) }));
    const packs = (await h.api("/v1/packs?limit=50", { token: h.ada.token })).body.packs as { id: number; sampleCount: number; midiCount: number }[];
    const soundPack = packs.find((p) => p.sampleCount > 0)!;
    const midiPack = packs.find((p) => p.midiCount > 0 && p.sampleCount === 0)!;
    const native = new NativeSide({ token: h.ada.token, downloads: [samples[0].id], userData: userData(theme, { id: "c1", name: "Keepers", samples: [samples[0]] }) });
    for (const s of samples) native.cachedPreviews.add(s.id);
    const findings: Finding[] = [];
    const page = await h.open(native);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator(".home-section").first().waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    findings.push(...(await check(page, "home")));

    const nav = async (key: string, ready: string) => {
      await page.locator(`[data-nav="${key}"]`).click();
      await page.locator(ready).first().waitFor({ timeout: 10_000 });
      findings.push(...(await check(page, key, ".content")));
    };
    await nav("sounds", ".sound-row");
    // A sound playing, its detail panel, its menu and the edit dialog.
    await page.locator(".sound-row").first().click();
    await page.locator(".detail-panel").waitFor();
    findings.push(...(await check(page, "sounds with the detail panel")));
    await page.locator(".sound-row").first().getByRole("button", { name: "More" }).click();
    await page.locator(".sound-menu").waitFor();
    findings.push(...(await check(page, "sound menu", ".sound-menu")));
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Category/ }).click();
    await page.locator(".category-panel").first().waitFor();
    findings.push(...(await check(page, "category menu", ".category-panel")));
    await page.keyboard.press("Escape");
    await page.locator(".detail-panel").getByRole("button", { name: "Edit", exact: true }).click();
    await page.locator(".edit-dialog").waitFor();
    findings.push(...(await check(page, "edit dialog", ".edit-dialog")));
    await page.keyboard.press("Escape");

    const LIST = ".content .sound-row, .content .empty-state, .content .error-retry";
    await nav("foryou", LIST);
    await nav("likes", LIST);
    await nav("recent", LIST);
    await nav("downloaded", LIST);
    await page.locator(".nav-item", { hasText: "Keepers" }).click();
    await page.locator(LIST).first().waitFor({ timeout: 10_000 });
    findings.push(...(await check(page, "collection", ".content")));
    await nav("instrument", ".content h1:text(\"Keys & Kit\")");

    await page.locator(`[data-nav="packs"]`).click();
    await page.locator(".home-section").first().waitFor();
    await page.locator(`[data-pack="${soundPack.id}"]`).first().click();
    await page.locator(".content .sound-row").first().waitFor();
    findings.push(...(await check(page, "pack", ".content")));
    await nav("midi", `.content .pack-grid [data-pack="${midiPack.id}"]`);
    await page.locator(`.content .pack-grid [data-pack="${midiPack.id}"]`).first().click();
    await page.locator(".midi-row").first().waitFor({ timeout: 10_000 });
    findings.push(...(await check(page, "MIDI pack", ".content")));

    // The dialogs and panels of the account menu and the top bar.
    const dialogs: [string, () => Promise<void>][] = [
      ["settings", () => page.getByRole("button", { name: "Settings & shortcuts (?)" }).click()],
      ["library", async () => (await page.getByRole("button", { name: "Account menu" }).click(), await page.getByRole("menuitem", { name: "Library & storage…" }).click())],
      ["feedback", async () => (await page.getByRole("button", { name: "Account menu" }).click(), await page.getByRole("menuitem", { name: "Send feedback…" }).click())],
    ];
    for (const [name, open] of dialogs) {
      await open();
      await page.locator(".dialog").waitFor();
      await page.waitForTimeout(200);
      findings.push(...(await check(page, `${name} dialog`, ".dialog-backdrop")));
      await page.keyboard.press("Escape");
      await page.locator(".dialog").waitFor({ state: "detached" });
    }
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.locator(".account-menu").waitFor();
    findings.push(...(await check(page, "account menu", ".account-menu")));
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Downloads/ }).click();
    await page.locator(".downloads-panel").waitFor();
    findings.push(...(await check(page, "downloads panel", ".downloads-panel")));
    if (findings.length) console.log(JSON.stringify(findings, null, 1));
    expect(findings).toEqual([]);
  });

  it("has none on the sign-in screen", async () => {
    const native = new NativeSide({ userData: userData(theme, null) });
    const page = await h.open(native);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    expect(await check(page, "sign-in")).toEqual([]);
  });
});

describe("by keyboard alone", () => {
  it("goes from a pack search down to the first pack found", async () => {
    const pack = (await h.api("/v1/packs?limit=1", { token: h.ada.token })).body.packs[0] as { id: number; name: string };
    const page = await h.open(new NativeSide());
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    await page.keyboard.type(h.ada.email);
    await page.keyboard.press("Tab");
    await page.keyboard.type(h.ada.password);
    await page.keyboard.press("Enter");
    await page.locator(".home-section").first().waitFor();
    await page.keyboard.press("/");
    await page.keyboard.type(pack.name);
    await page.getByText(`Results for “${pack.name}”`).waitFor();
    await page.locator(`.content .pack-card[data-pack="${pack.id}"]:visible`).waitFor();
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.pack)).toBe(String(pack.id));
    await page.keyboard.press("Enter");
    await page.locator(".pack-hero, .pack-header, h1").first().waitFor();
  });

  it("signs in, searches, moves to a sound, plays, likes, downloads and collects it, opens its pack and the settings, and signs out", { timeout: 60_000 }, async () => {
    const listed = await h.api("/v1/samples?limit=40&sort=name&dir=asc", { token: h.ada.token });
    const sound = (listed.body.samples as { id: number; name: string; packName: string }[]).find((s) => s.name.includes(" "))!;
    const native = new NativeSide({
      userData: JSON.stringify({ version: 3, last: h.ada.email, accounts: { [h.ada.email]: { version: 2, prefs: { autoDownload: false }, collections: [{ id: "c1", name: "Keepers", samples: [] }] } } }),
    });
    native.cachedPreviews.add(String(sound.id));
    const page = await h.open(native);
    await page.setViewportSize({ width: 1280, height: 800 });
    // Any pointer event would mean the journey was not made with the keys alone.
    await page.evaluate(() => {
      const w = window as unknown as { pointerEvents: number };
      w.pointerEvents = 0;
      for (const type of ["pointerdown", "mousedown", "pointerup"]) window.addEventListener(type, () => w.pointerEvents++, true);
    });
    const key = (k: string) => page.keyboard.press(k);
    const focused = () => page.evaluate(() => (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent ?? "").trim());

    await page.getByRole("button", { name: "Sign in" }).waitFor();
    await page.keyboard.type(h.ada.email);
    await key("Tab");
    await page.keyboard.type(h.ada.password);
    await key("Enter");
    await page.locator(".home-section").first().waitFor();

    await page.getByRole("button", { name: "Settings & shortcuts (?)" }).waitFor();
    for (let i = 0; i < 30 && !(await focused()).endsWith("All Sounds"); i++) await key("Tab");
    await key("Enter");
    await key("/");
    await page.keyboard.type(sound.name);
    const row = page.locator(`.sound-row[data-id="${sound.id}"]`);
    const spoken = () => row.evaluate((el) => document.getElementById(el.getAttribute("aria-labelledby") ?? "")?.textContent ?? "");
    await row.waitFor();
    await key("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("sound-row"))).toBe(true);
    // Down to the sound, one row at a time.
    for (let i = 0; i < 40 && (await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.id)) !== String(sound.id); i++) await key("ArrowDown");
    await key("Enter");
    await expect.poll(() => native.nowPlaying).toBe(String(sound.id));
    await key("l");
    await expect.poll(spoken).toContain("liked");
    await key("d");
    await expect.poll(() => native.named("download").map((p) => p[0])).toContain(String(sound.id));
    await expect.poll(spoken).toContain("downloaded");

    await key("m");
    await page.locator(".sound-menu").waitFor();
    for (let i = 0; i < 15 && (await focused()) !== "Keepers"; i++) await key("ArrowDown");
    await key("Enter");
    await expect.poll(() => JSON.parse(native.userData).accounts[h.ada.email].collections[0].samples.map((s: { id: string }) => s.id)).toEqual([String(sound.id)]);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.id)).toBe(String(sound.id));

    await key("m");
    await page.locator(".sound-menu").waitFor();
    for (let i = 0; i < 15 && !(await focused()).startsWith("Open pack"); i++) await key("ArrowDown");
    await key("Enter");
    await page.locator(".pack-header h1").getByText(sound.packName).waitFor();

    await key("?");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await key("Escape");
    await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });

    for (let i = 0; i < 120 && (await focused()) !== "Account menu"; i++) await key("Tab");
    await key("Enter");
    for (let i = 0; i < 10 && (await focused()) !== "Sign out"; i++) await key("ArrowDown");
    await key("Enter");
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    expect(await page.evaluate(() => (window as unknown as { pointerEvents: number }).pointerEvents)).toBe(0);
  });
});
