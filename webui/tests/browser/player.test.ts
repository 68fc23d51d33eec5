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

/** User data in which previewing does not download (on by default), for flows that drag or edit sounds not yet here. */
const previewsOnly = () =>
  JSON.stringify({ version: 3, last: h.ada.email, accounts: { [h.ada.email]: { version: 2, prefs: { autoDownload: false } } } });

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

  it("a click on a row's waveform selects the sound and plays it from there; the current row's waveform shows the played part", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const [, second] = await shownIds(page);
    native.cachedPreviews.add(second);
    const canvas = row(page, second).locator(".row-wave");
    const box = (await canvas.boundingBox())!;
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height / 2);
    await expect.poll(() => native.named("seek").length).toBe(1);
    const [id, at] = native.named("seek")[0] as [string, number];
    expect([id, Math.round(at * 100) / 100]).toEqual([second, 0.25]);
    expect(native.named("play")).toEqual([]);
    await page.locator(".detail-panel h2").getByText(sounds.find((s) => s.id === second)!.name).waitFor();
    // Bars are drawn, and once the preview has moved on, some in the played colour.
    native.emitPreviewState({ id: second, playing: true, position: 1, length: 4 });
    const colours = () =>
      canvas.evaluate((el: HTMLCanvasElement) => {
        const data = el.getContext("2d")!.getImageData(0, 0, el.width, el.height).data;
        const seen = new Set<string>();
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 200) seen.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
        return [...seen];
      });
    const [wave, played] = ["76,83,96", "168,145,255"]; // the dark theme's --wave and --wave-played
    await expect
      .poll(async () => {
        const seen = await colours();
        return [wave, played].filter((c) => !seen.includes(c));
      })
      .toEqual([]);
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
    await page.getByRole("alert").getByRole("button", { name: "Dismiss" }).click();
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
    // Typed key by key, as a person does: the field keeps what is typed until it commits.
    const tempo = bar.getByRole("spinbutton", { name: "Project BPM" });
    await tempo.click();
    await page.keyboard.press("ControlOrMeta+a");
    await tempo.pressSequentially("97.6");
    expect(await tempo.inputValue()).toBe("97.6");
    await tempo.press("Tab");
    expect(await tempo.inputValue()).toBe("98");
    // Out of range: the last good tempo comes back.
    await tempo.click();
    await page.keyboard.press("ControlOrMeta+a");
    await tempo.pressSequentially("7");
    await tempo.press("Enter");
    expect(await tempo.inputValue()).toBe("98");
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

/** A press on the element, moved 8 px with the button held, then released. */
async function dragFrom(page: Page, selector: string) {
  const box = (await page.locator(selector).boundingBox())!;
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 4, y);
  await page.mouse.move(x + 8, y + 2);
  await page.mouse.up();
}

const toast = (page: Page) => page.locator(".toast");

describe("detail panel and drags", () => {
  it("a sound not downloaded is fetched by a drag and announced ready; with sync at another tempo the next drag renders a copy, the one after drags it", async () => {
    const loop = sounds.find((s) => s.type === "loop" && s.bpm && Math.abs(s.bpm - 120) > 1)!;
    const native = new NativeSide({ token: h.ada.token, cachedPreviews: [loop.id], userData: previewsOnly() });
    const page = await openSounds(native);
    await page.locator("#search").fill(loop.name);
    await row(page, loop.id).click();
    const panel = page.locator(".detail-panel");
    await panel.locator("h2").getByText(loop.name).waitFor();
    expect(await panel.locator(".dp-strip").textContent()).toBe("Drag into your DAW (downloads first)");
    expect(await panel.locator(".dp-facts dd").first().textContent()).toBe("Loop");

    await dragFrom(page, ".dp-strip");
    await expect.poll(() => toast(page).textContent()).toBe(`Getting “${loop.name}” ready — drag it again in a moment.`);
    await expect.poll(() => native.named("download").map((p) => p[0])).toEqual([loop.id]);
    await expect.poll(() => toast(page).textContent(), { timeout: 3000 }).toBe("Ready — drag the sound into your DAW now.");
    expect(native.drags).toEqual([]);
    await panel.getByRole("button", { name: "Show file" }).waitFor();
    expect(await panel.locator(".dp-strip").textContent()).toBe(" Ready — drag into your DAW");

    await page.locator(".player-bar").getByRole("button", { name: "Sync" }).click();
    const label = `${120} BPM`;
    await panel.locator(".dp-strip").getByText(`Drag into your DAW at ${label}`).waitFor();
    await dragFrom(page, ".dp-strip");
    await expect.poll(() => toast(page).textContent()).toBe(`Ready — drag “${loop.name}” again to drop the ${label} copy.`);
    expect(native.named("renderSound")).toEqual([[loop.id, { soundBpm: loop.bpm, targetBpm: 120, semitones: 0 }, label]]);
    await dragFrom(page, ".dp-header");
    await expect.poll(() => native.drags.length).toBe(1);
    expect(native.drags[0][0]).toBe(native.rendered[0]);
    expect(native.named("renderSound")).toHaveLength(1);
  });

  it("with Sync on, a preview of a downloaded loop makes its copy at the project tempo, so the first drag drops it", async () => {
    const loop = sounds.find((s) => s.type === "loop" && s.bpm && Math.abs(s.bpm - 120) > 1)!;
    const native = new NativeSide({ token: h.ada.token, downloads: [loop.id], cachedPreviews: [loop.id] });
    const page = await openSounds(native);
    await page.locator(".player-bar").getByRole("button", { name: "Sync" }).click();
    await page.locator("#search").fill(loop.name);
    await row(page, loop.id).click();
    await expect.poll(() => native.rendered.length).toBe(1);
    expect(native.named("renderSound")).toEqual([[loop.id, { soundBpm: loop.bpm, targetBpm: 120, semitones: 0 }, "120 BPM"]]);
    // The page has the answer once a task it runs after it is done.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    await dragFrom(page, ".dp-strip");
    await expect.poll(() => native.drags).toEqual([[native.rendered[0]]]);
    expect(native.named("renderSound")).toHaveLength(1);
    expect((await toast(page).allTextContents()).join("\n")).not.toMatch(/Making|again/);
  });

  it("the panel's More actions opens the sound's menu; Show file on a file that is gone says so and offers the download", async () => {
    const sound = sounds[2];
    const native = new NativeSide({ token: h.ada.token, downloads: [sound.id], cachedPreviews: [sound.id] });
    const page = await openSounds(native);
    await page.locator("#search").fill(sound.name);
    await row(page, sound.id).click();
    const panel = page.locator(".detail-panel");
    await panel.locator("h2").getByText(sound.name).waitFor();
    await panel.getByRole("button", { name: "More actions" }).click();
    await page.locator(".sound-menu").getByRole("menuitem", { name: "Add to the kit" }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".sound-menu").count()).toBe(0);
    expect(await panel.count()).toBe(1);

    native.downloads = native.downloads.filter((id) => id !== sound.id);
    await panel.getByRole("button", { name: "Show file" }).click();
    await page.locator(".banner.error").getByText("This file is no longer on your computer. Download it again.").waitFor();
    await panel.getByRole("button", { name: "Download", exact: true }).waitFor();
    await row(page, sound.id).getByRole("button", { name: "Download", exact: true }).waitFor();
  });

  it("the Edit dialog saves an edited copy and drags it; a sound not downloaded asks for the download first", async () => {
    const [a, b] = [sounds[0].id, sounds[1].id];
    const native = new NativeSide({ token: h.ada.token, downloads: [a], cachedPreviews: [b], userData: previewsOnly() });
    const page = await openSounds(native);
    await page.locator("#search").fill(sounds[1].name);
    await row(page, b).click();
    await page.locator(".detail-panel").getByRole("button", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Download this sound first — edits start from the full-quality original.").waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();

    await page.locator("#search").fill(sounds[0].name);
    await row(page, a).click();
    await page.locator(".player-bar").click({ position: { x: 2, y: 2 } }); // focus out of the search field
    await page.keyboard.press("e");
    const name = sounds.find((s) => s.id === a)!.name;
    await dialog.getByRole("heading", { name: `Edit “${name}”` }).waitFor();
    await dialog.getByRole("slider", { name: "Pitch" }).fill("-3");
    await dialog.getByText(" Reverse").click();
    await dialog.getByRole("button", { name: "Save edited copy" }).click();
    await dialog.getByText(`✓ Saved “${name}”`).waitFor();
    const [[id, options, label]] = native.named("renderSound") as [string, Record<string, unknown>, string][];
    expect([id, label]).toEqual([a, "-3 st rev"]);
    expect(options).toMatchObject({ start: 0, end: 0, reverse: true, semitones: -3, soundBpm: 0, targetBpm: 0, fadeIn: 0, fadeOut: 0, normalize: false });
    await dialog.getByRole("button", { name: "Drag into DAW" }).dispatchEvent("pointerdown", { button: 0 });
    await expect.poll(() => native.drags).toEqual([[native.rendered[0]]]);

    native.renderError = "Disk full";
    await dialog.getByRole("button", { name: "Save edited copy" }).click();
    await dialog.getByRole("alert").getByText("Disk full").waitFor();
    // The settings stay for a retry.
    expect(await dialog.getByRole("slider", { name: "Pitch" }).inputValue()).toBe("-3");
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
  });
});

describe("keyboard", () => {
  it("Down and Up play the next and previous sounds, Space stops, Escape closes the panel, / focuses the search", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const ids = await shownIds(page);
    for (const id of ids.slice(0, 3)) native.cachedPreviews.add(id);
    await row(page, ids[0]).click();
    await expect.poll(() => native.nowPlaying).toBe(ids[0]);
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => native.nowPlaying).toBe(ids[1]);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => native.named("play").map((p) => p[0])).toEqual([ids[0], ids[1], ids[2], ids[1]]);
    await page.locator(".player-bar").getByRole("button", { name: "Pause" }).waitFor();
    await page.keyboard.press("Space");
    await expect.poll(() => native.named("stop").length).toBe(1);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Escape");
    expect(await page.locator(".detail-panel").count()).toBe(0);
    await page.keyboard.press("/");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("search");
    // Typing in the search field is typing, not shortcuts.
    await page.keyboard.type("l");
    expect(await page.locator("#search").inputValue()).toBe("l");
  });
});

/** Thirty seconds of silence as a WAV file, for the pack demo's audio element. */
function silentWav(): Buffer {
  const rate = 8000;
  const data = Buffer.alloc(rate * 2 * 30);
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

describe("pack demo", () => {
  it("playing a sound stops the pack's demo", async () => {
    const packs = await h.api("/v1/packs?limit=50", { token: h.ada.token });
    const pack = (packs.body.packs as { id: number; hasDemo?: boolean; sampleCount: number }[]).find((p) => p.hasDemo && p.sampleCount > 0)!;
    const native = new NativeSide({ token: h.ada.token });
    const page = await h.open(native, undefined, {
      // The demo's link goes to the object storage; here it answers with silence.
      beforeLoad: (p) => p.route(/objects\.tallowmere\.test/, (route) => route.fulfill({ status: 200, contentType: "audio/wav", body: silentWav() })),
    });
    await page.locator(".home-section").first().waitFor();
    await page.locator(`[data-pack="${pack.id}"]`).first().click();
    await page.getByRole("button", { name: "▶ Play demo" }).click();
    await page.getByRole("button", { name: "■ Stop demo" }).waitFor();
    await page.waitForTimeout(1500);
    expect(await page.getByRole("button", { name: "■ Stop demo" }).count()).toBe(1);
    const first = await page.locator(".sound-row").first().getAttribute("data-id");
    native.cachedPreviews.add(first!);
    await page.locator(".sound-row").first().click();
    await expect.poll(() => native.nowPlaying).toBe(first);
    await page.getByRole("button", { name: "▶ Play demo" }).waitFor({ timeout: 2000 });
  });
});

/** The colours a canvas draws with, as "r,g,b" texts. */
const canvasColours = (page: Page, selector: string) =>
  page.locator(selector).evaluate((c: HTMLCanvasElement) => {
    const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    const seen = new Set<string>();
    for (let i = 0; i < d.length; i += 4) if (d[i + 3] === 255) seen.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
    return [...seen].sort();
  });

describe("themes", () => {
  it("a theme switch draws the player's and the detail panel's waveforms in the new colours; the host line reads under a dialog", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openSounds(native);
    const [first] = await shownIds(page);
    native.cachedPreviews.add(first);
    await row(page, first).click();
    const bar = ".player-bar canvas.waveform";
    const detail = ".detail-panel canvas.waveform";
    await page.locator(detail).waitFor();
    await expect.poll(async () => (await canvasColours(page, bar)).length).toBeGreaterThan(0);
    const dark = [await canvasColours(page, bar), await canvasColours(page, detail)];
    await page.getByRole("button", { name: "Settings & shortcuts (?)" }).click();
    await page.getByRole("button", { name: "Light" }).click();
    await expect.poll(() => canvasColours(page, bar)).not.toEqual(dark[0]);
    expect(await canvasColours(page, detail)).not.toEqual(dark[1]);
    // The wave colour of the light theme is among the drawn ones.
    const wave = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--wave").trim());
    expect(wave).toBe("#c3c8d1");
    expect(await canvasColours(page, bar)).toContain("195,200,209");
    // The host line keeps its own ground above the dialog's backdrop.
    const ground = await page.locator("#host-line").evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(ground).toBe("rgb(245, 246, 248)");
  });
});

describe("failures say what happened", () => {
  it("a demo without a link or with a link that fails, a failed category list with Try again, a folder that would not open", async () => {
    const packs = await h.api("/v1/packs?limit=50", { token: h.ada.token });
    const pack = (packs.body.packs as { id: number; hasDemo?: boolean; sampleCount: number }[]).find((p) => p.hasDemo && p.sampleCount > 0)!;
    const native = new NativeSide({ token: h.ada.token });
    let demoLink: string | null = "";
    let categoriesDown = true;
    const page = await h.open(
      native,
      (req) => {
        if (req.path.endsWith("/demo") && demoLink !== null) return { status: 200, body: { url: demoLink } };
        if (req.path === "/v1/categories" && categoriesDown) return "drop";
        return undefined;
      },
      { beforeLoad: (p) => p.route(/objects\.tallowmere\.test/, (route) => route.fulfill({ status: 404, body: "" })) },
    );
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.locator(".home-section").first().waitFor();
    await page.locator(`[data-pack="${pack.id}"]`).first().click();
    const banner = page.locator(".banner.error");
    // The pack page's filter bar asks for the categories: the failure offers Try again.
    await banner.getByText(/^The categories could not be loaded\./).waitFor();
    categoriesDown = false;
    await banner.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => h.catalog.requests.filter((r) => r.path === "/v1/categories" && r.status === 200).length).toBe(1);
    expect(await banner.count()).toBe(0);

    await page.getByRole("button", { name: "▶ Play demo" }).click();
    await banner.getByText("This pack has no demo to play.").waitFor();
    demoLink = "https://s.objects.tallowmere.test/demo/missing.mp3";
    await page.getByRole("button", { name: "▶ Play demo" }).click();
    await banner.getByText("The demo could not be played. Check your internet connection and try again.").waitFor();
    await page.getByRole("button", { name: "▶ Play demo" }).waitFor();

    native.revealLibraryAnswer = false;
    await page.locator('[data-nav="downloaded"]').click();
    await page.getByRole("button", { name: "Open folder" }).click();
    await banner.getByText("The downloads folder could not be opened.").waitFor();
  });
});
