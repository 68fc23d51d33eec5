// Flows of the player, drags and edits in chromium against the bundled catalog
// service and the native double.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

interface Listed {
  id: string;
  name: string;
  type: string;
  bpm: number | null;
  key: string | null;
}

let sounds: Listed[] = [];
beforeAll(async () => {
  const r = await h.api("/v1/samples?limit=100&sort=name&dir=asc", { token: h.ada.token });
  sounds = (r.body.samples as (Listed & { id: number })[]).map((s) => ({ ...s, id: String(s.id) }));
});

const row = (page: Page, id: string) => page.locator(`.sound-row[data-id="${id}"]`);

async function openSounds(native: NativeSide): Promise<Page> {
  const page = await h.open(native);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.locator(".home-section").first().waitFor();
  await page.locator('[data-nav="sounds"]').click();
  await page.locator(".sound-row").first().waitFor();
  return page;
}

/** The ids of the rows in the order shown. */
const shownIds = (page: Page) => page.locator(".sound-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-id")!));

describe("play", () => {
  it("a cached preview plays with one call; an uncached one fetches one link and plays with it", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const [first, second] = await shownIds(page);
    native.cachedPreviews.add(first);
    h.catalog.use(() => undefined);

    await row(page, first).click();
    await page.locator(".player-bar .pb-name").getByText(sounds.find((s) => s.id === first)!.name).waitFor();
    await page.locator(".player-bar").getByRole("button", { name: "Pause" }).waitFor();
    expect(native.named("play")).toEqual([[first]]);
    expect(h.catalog.requests.filter((r) => r.path.endsWith("/preview"))).toEqual([]);
    // The options went out before the play call.
    const order = native.calls.map((c) => c.name).filter((n) => n === "play" || n === "setPlayOptions");
    expect(order.slice(0, 2)).toEqual(["setPlayOptions", "play"]);

    await row(page, second).click();
    await expect.poll(() => native.named("play").length).toBe(3);
    const links = h.catalog.requests.filter((r) => r.path.endsWith("/preview"));
    expect(links.map((r) => r.path)).toEqual([`/v1/samples/${second}/preview`]);
    const [, again, withLink] = native.named("play");
    expect(again).toEqual([second]);
    expect(withLink[0]).toBe(second);
    expect(String(withLink[1])).toMatch(/^https:\/\/media\.objects\.tallowmere\.test\//);
    await expect.poll(() => native.events.some((e) => e.name === "previewState" && (e.payload as { id: string; playing: boolean }).id === second && (e.payload as { playing: boolean }).playing)).toBe(true);

    // A click on the playing row stops it.
    await page.locator(".player-bar").getByRole("button", { name: "Pause" }).waitFor();
    await row(page, second).click();
    await expect.poll(() => native.named("stop").length).toBe(1);
  });

  it("starting B while A's link is on its way never starts A", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const [a, b] = await shownIds(page);
    native.cachedPreviews.add(b);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    h.catalog.use((req) => (req.path === `/v1/samples/${a}/preview` ? { forward: true, hold: held } : undefined));
    await row(page, a).click();
    await expect.poll(() => h.catalog.requests.some((r) => r.path.endsWith(`/${a}/preview`))).toBe(true);
    await row(page, b).click();
    await expect.poll(() => native.nowPlaying).toBe(b);
    release();
    await page.waitForTimeout(300);
    expect(native.named("play")).toEqual([[a], [b]]);
    expect(native.nowPlaying).toBe(b);
  });

  it("a preview whose fetch fails shows the message in the banner", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const [a] = await shownIds(page);
    native.failingPreviews.add(a);
    await row(page, a).click();
    await page.getByRole("alert").getByText("This preview could not be loaded. Check your internet connection and try again.").waitFor();
    await page.getByRole("button", { name: "Dismiss" }).click();
    expect(await page.getByRole("alert").count()).toBe(0);
  });
});

describe("play controls", () => {
  it("sync and match key send the options of the rules; the project key turns match key on the first time", async () => {
    const loop = sounds.find((s) => s.type === "loop" && s.bpm && s.key && /^[A-G]#?m?$/.test(s.key))!;
    const native = new NativeSide({ token: h.ada.token, cachedPreviews: [loop.id] });
    native.hostInfo = { valid: false, playing: false, bpm: 0, standalone: true };
    const page = await openSounds(native);
    const bar = page.locator(".player-bar");
    await bar.getByRole("button", { name: "Sync" }).click();
    expect(await bar.getByRole("button", { name: "Sync" }).getAttribute("title")).toBe("Play loops at this tempo");
    await bar.getByRole("spinbutton", { name: "Project BPM" }).fill("97.6");
    await bar.getByRole("spinbutton", { name: "Project BPM" }).press("Tab");
    expect(await bar.getByRole("button", { name: "Match key" }).isDisabled()).toBe(true);
    await bar.getByRole("combobox", { name: "Project key" }).selectOption("C");
    expect(await bar.getByRole("button", { name: "Match key" }).getAttribute("aria-pressed")).toBe("true");
    await bar.getByRole("button", { name: "Pitch up" }).click();

    await page.locator("#search").fill(loop.name);
    await row(page, loop.id).click();
    await expect.poll(() => native.nowPlaying).toBe(loop.id);
    const { keyShift } = await import("../../src/features/player/keyRules");
    expect(native.playOptions).toEqual({ soundBpm: loop.bpm, targetBpm: 98, semitones: keyShift(loop.key, "C") + 1, loop: false, followHost: false });

    // The host starts reporting a tempo: within about a second the options follow it.
    native.hostInfo = { valid: true, playing: true, bpm: 123.456, standalone: false };
    await bar.getByText("123.5 BPM ▶").waitFor({ timeout: 3000 });
    await expect.poll(() => native.playOptions, { timeout: 3000 }).toEqual({ soundBpm: loop.bpm, targetBpm: 123.46, semitones: keyShift(loop.key, "C") + 1, loop: true, followHost: true });
    expect(await bar.getByRole("button", { name: "Sync" }).getAttribute("title")).toBe("Play loops at the project tempo, in time with the DAW");
    await bar.getByText(`♪ ${Math.round(loop.bpm!)} BPM`).waitFor();

    await bar.getByRole("combobox", { name: "Project key" }).selectOption("");
    expect(await bar.getByRole("button", { name: "Match key" }).getAttribute("aria-pressed")).toBe("false");
    await expect.poll(() => JSON.parse(native.userData).accounts[h.ada.email].prefs.play).toMatchObject({ sync: true, bpm: 98, key: "", matchKey: false, pitch: 1 });
  });
});
