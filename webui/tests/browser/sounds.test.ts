// Flows of the sound lists and downloads against the bundled catalog service,
// with the native double sending "downloadState" paced as the store paces it.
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

async function openSounds(native = new NativeSide({ token: h.ada.token })) {
  const page = await h.open(native);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator('[data-nav="sounds"]').click();
  await page.locator(".sound-row").first().waitFor();
  return page;
}

const rowIds = (page: Page) => page.locator(".sound-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.id!));
const sampleQueries = () => h.catalog.requests.filter((r) => r.path === "/v1/samples").map((r) => Object.fromEntries(r.query));

describe("the catalog-wide list", () => {
  it("sends key with compatible keys, sorts from the header, and clears the filters", async () => {
    const page = await openSounds();
    await shot(page, "sounds");
    h.catalog.use(() => undefined);
    await page.getByLabel("Key", { exact: true }).selectOption("Am");
    await page.getByText("+ compatible").click();
    await expect.poll(() => sampleQueries().at(-1)?.keys).toBe("Am,C,Dm,Em");
    const time = page.locator(".sort-head", { hasText: "Time" });
    await time.click();
    await expect.poll(() => sampleQueries().at(-1)).toMatchObject({ sort: "duration", dir: "asc" });
    expect(await time.textContent()).toBe("Time ↑");
    await time.click();
    await expect.poll(() => sampleQueries().at(-1)).toMatchObject({ sort: "duration", dir: "desc" });
    await page.locator(".sort-head", { hasText: "BPM" }).click();
    await expect.poll(() => sampleQueries().at(-1)).toMatchObject({ sort: "bpm", dir: "asc" });
    await page.getByRole("button", { name: "Clear filters" }).click();
    await expect.poll(() => sampleQueries().at(-1)?.keys).toBeUndefined();
  });

  it("chooses with Ctrl, Shift, Ctrl+A and Escape; a plain click plays without moving the range start; a 5 px move is a drag", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const ids = await rowIds(page);
    const row = (i: number) => page.locator(`.sound-row[data-id="${ids[i]}"] .sound-name strong`);
    await row(1).click({ modifiers: ["Control"] });
    await row(2).click();
    await row(4).click({ modifiers: ["Shift"] });
    await expect.poll(() => page.locator(".selection-bar strong").textContent()).toBe("4 chosen");
    expect(await page.locator(".sound-row.chosen").evaluateAll((r) => r.map((x) => (x as HTMLElement).dataset.id))).toEqual(ids.slice(1, 5));
    // The plain click selected the sound (written with the window place).
    await expect.poll(() => JSON.parse(native.uiState || "{}").selected?.id).toBe(ids[2]);

    await page.keyboard.press("Escape");
    await page.locator(".selection-bar").waitFor({ state: "detached" });
    await page.locator(".sound-rows").click({ position: { x: 300, y: 5 }, modifiers: ["Control"] });
    await page.keyboard.press("Control+A");
    const listed = (await page.locator(".list-count").textContent())!.split(" ")[0];
    expect(await page.locator(".selection-bar strong").textContent()).toBe(`${listed} chosen`);
    await page.keyboard.press("Escape");

    // Moving 6 px with the button held is a drag: no activation follows. (Rows near the top: the
    // drag's toast covers the bottom of the list.)
    const box = (await row(0).boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 11, box.y + 5, { steps: 3 });
    await page.mouse.up();
    // 4 px is still a click.
    const other = (await row(3).boundingBox())!;
    await page.mouse.move(other.x + 5, other.y + 5);
    await page.mouse.down();
    await page.mouse.move(other.x + 8, other.y + 7, { steps: 2 });
    await page.mouse.up();
    await expect.poll(() => JSON.parse(native.uiState).selected?.id).toBe(ids[3]);
    // The drag selected its sound but did not play it; the click played its own.
    const played = native.named("play").map((p) => p[0]);
    expect(played).not.toContain(ids[0]);
    expect(played).toContain(ids[3]);
  });
  it("opens a row's menu upwards when the row sits at the window's foot, with every item on screen", async () => {
    const page = await openSounds();
    await page.setViewportSize({ width: 1280, height: 560 });
    const rows = page.locator(".sound-row");
    // The last row the window shows whole.
    const last = await rows.evaluateAll((all) => {
      const foot = document.querySelector(".player-bar")!.getBoundingClientRect().top;
      return all.filter((r) => r.getBoundingClientRect().bottom <= foot).length - 1;
    });
    await rows.nth(last).locator('[data-act="menu"]').click();
    const menu = page.locator(".sound-menu");
    const box = (await menu.boundingBox())!;
    const button = (await rows.nth(last).locator('[data-act="menu"]').boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(560);
    expect(box.y + box.height).toBeLessThanOrEqual(button.y);
    await page.getByRole("menuitem", { name: "Like" }).click();
  });
});

describe("downloads", () => {
  it("shows a sound's progress ring and tick, records it once, and stays calm about odd events", async () => {
    const native = new NativeSide({ token: h.ada.token, downloadMode: "manual" } as never);
    native.downloadMode = "manual";
    const page = await openSounds(native);
    const id = (await rowIds(page))[0];
    const button = page.locator(`.sound-row[data-id="${id}"] [data-act="download"]`);
    await button.click();
    await button.click({ force: true, timeout: 2000 });
    await expect.poll(() => native.queued.has(id)).toBe(true);
    expect(h.catalog.requests.filter((r) => r.path === `/v1/samples/${id}/download`).length).toBe(1);
    await page.locator(`.sound-row[data-id="${id}"] .spinner`).waitFor();
    await native.progressDownload(id, 0.4);
    await page.locator(`.sound-row[data-id="${id}"] .ring`).waitFor();
    await native.finishDownload(id);
    await native.emit("downloadState", { id, status: "done", progress: 1, message: "" });
    await native.emit("downloadState", { id: "999999", status: "error", progress: 0, message: "Disk full" });
    expect(await button.getAttribute("title")).toBe("Downloaded — drag it into your DAW");
    const library = () => (JSON.parse(native.userData || "{}").accounts?.[h.ada.email]?.library ?? []) as { id: string }[];
    await expect.poll(() => library().map((s) => s.id)).toEqual([id]);
    expect(await page.locator(".banner.error").count()).toBe(0);

    // The file vanished from the library folder behind our back.
    native.downloads = native.downloads.filter((d) => d !== id);
    await page.locator(`.sound-row[data-id="${id}"] [data-act="menu"]`).click();
    await page.getByRole("menuitem", { name: "Show file" }).click();
    await expect.poll(() => page.locator(".banner.error span").textContent()).toBe("This file is no longer on your computer. Download it again.");
    await page.locator(`.sound-row[data-id="${id}"] [data-act="download"][title="Download"]`).waitFor();
  });

  it("downloads chosen sounds as a job in the panel, pauses, resumes and finishes", async () => {
    const native = new NativeSide({ token: h.ada.token });
    native.downloadMode = "manual";
    const page = await openSounds(native);
    const ids = (await rowIds(page)).slice(0, 3);
    for (const id of ids) await page.locator(`.sound-row[data-id="${id}"] .sound-name strong`).click({ modifiers: ["Control"] });
    await page.locator(".selection-bar").getByRole("button", { name: "Download" }).click();
    const job = page.locator(".downloads-panel .job");
    await expect.poll(() => job.locator(".job-state").textContent()).toBe("Downloading");
    await expect.poll(() => native.queued.size).toBe(3);
    expect(await page.locator(".downloads-panel strong").textContent()).toBe("3 chosen sounds");
    await native.finishDownload(ids[0]);
    await expect.poll(() => job.locator(".job-count").textContent()).toBe("1 / 3 sounds");
    await shot(page, "downloads-panel");

    await job.getByRole("button", { name: "Pause" }).click();
    await expect.poll(() => job.locator(".job-state").textContent()).toBe("Paused");
    await expect.poll(() => native.named("cancelDownloads").length).toBe(1);
    await expect.poll(() => native.queued.size).toBe(0);
    await job.getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => native.queued.size).toBe(2);
    await native.failDownload(ids[1], "The server refused the file.");
    await native.finishDownload(ids[2]);
    // A download lost on its way stops the job with the reason; Resume fetches it alone.
    await expect.poll(() => job.locator(".job-state").textContent()).toBe("Stopped");
    expect(await job.locator(".job-count").textContent()).toBe("2 / 3 sounds · 1 failed");
    expect(await job.locator(".job-error").textContent()).toBe("1 sound could not be downloaded: The server refused the file. Then choose Resume.");
    await job.getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => [...native.queued.keys()]).toEqual([ids[1]]);
    await native.finishDownload(ids[1]);
    await expect.poll(() => job.locator(".job-state").textContent()).toBe("Done");
    expect(await job.locator(".job-count").textContent()).toBe("3 / 3 sounds");
    await job.getByRole("button", { name: "Clear" }).click();
    await page.getByText("Chosen sounds and “Sync all” downloads show up here.").waitFor();
  });

  it("downloads a whole pack; a refused link request stops the job with the service's message and Resume finishes it", async () => {
    const native = new NativeSide({ token: h.ada.token });
    let refuse = true;
    const page = await h.open(native, (req) =>
      refuse && req.path === "/v1/download-links" ? { status: 503, body: { error: { code: "busy", message: "Downloads are paused for maintenance." } } } : undefined,
    );
    await page.setViewportSize({ width: 1280, height: 800 });
    const card = page.locator(".featured-card").first();
    const packId = Number(await card.getAttribute("data-pack"));
    await card.click();
    await page.getByRole("button", { name: "Download pack" }).click();
    const job = page.locator(".downloads-panel .job");
    await expect.poll(() => job.locator(".job-state").textContent()).toBe("Stopped");
    expect(await job.locator(".job-error").textContent()).toBe("Downloads are paused for maintenance.");
    expect(native.named("download")).toEqual([]);

    refuse = false;
    await job.getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => job.locator(".job-state").textContent(), { timeout: 10_000 }).toBe("Done");
    const pack = await h.api(`/v1/packs/${packId}`, { token: h.ada.token });
    const ids = (pack.body.samples as { id: number }[]).map((s) => String(s.id)).sort();
    expect([...native.downloads].sort()).toEqual(ids);
    expect(await job.locator(".job-count").textContent()).toBe(`${ids.length} / ${ids.length} sounds`);
    for (const [, , , fileName] of native.named("download")) expect(fileName).not.toMatch(/[\\/:*?"<>|]/);
    await expect.poll(() => page.locator('.top-button[title="Downloads"] .badge').count()).toBe(0);
  });
});
