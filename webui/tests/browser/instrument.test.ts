// Keys & Kit and the MIDI pack page in chromium, against the bundled catalog
// service and the native double.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

/** Screenshots for looking at the pages by eye, when TALLOWMERE_SHOTS is set. */
async function shot(page: Page, name: string) {
  if (!process.env.TALLOWMERE_SHOTS) return;
  const dir = path.join(DIST_TEST, "shots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

/** A window place that opens on the given view, with a sound selected. */
function placeOn(view: unknown, selected: unknown = null): string {
  const filters = { type: "all", key: "", bpmMin: "", bpmMax: "", category: "", packId: "", exclude: "", compatible: "", tag: "" };
  return JSON.stringify({ v: 1, account: h.ada.email, history: { entries: [{ view, filters }], index: 0 }, query: "", sort: { field: "recent", ascending: false }, selected, nowPlaying: null });
}

async function someSounds(n: number) {
  const r = await h.api(`/v1/samples?limit=${n}`, { token: h.ada.token });
  return (r.body.samples as { id: number; name: string; packName: string }[]).map((s) => ({ ...s, id: String(s.id), pack: s.packName, tags: [] }));
}

async function openOn(native: NativeSide, heading: string): Promise<Page> {
  const page = await h.open(native);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("heading", { name: heading }).waitFor({ timeout: 15_000 });
  return page;
}

const noteCalls = (native: NativeSide) => native.named("playNote");

describe("Keys & Kit", () => {
  it("loads the selected sound for the keys and plays it by pointer and computer keys", async () => {
    const [sound] = await someSounds(1);
    const native = new NativeSide({ token: h.ada.token, downloads: [sound.id], uiState: placeOn({ kind: "instrument" }, sound) });
    native.sampler.mode = "keys";
    const page = await openOn(native, "Keys & Kit");
    await page.getByRole("button", { name: `Use “${sound.name}”` }).click();
    await page.getByText(`Sound: ${sound.name}`).waitFor();
    expect(native.named("setKeyboardSound")).toEqual([[sound.id]]);
    expect(native.sampler).toMatchObject({ mode: "keys", keys: true });

    const c3 = page.getByRole("button", { name: "C3", exact: true });
    const box = (await c3.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height - 10);
    await page.mouse.down();
    await page.mouse.up();
    await page.keyboard.press("x");
    await page.keyboard.down("k");
    await page.keyboard.up("k");
    await page.keyboard.down("a");
    await page.keyboard.press("z");
    await page.keyboard.up("a");
    await expect.poll(() => noteCalls(native).length).toBe(6);
    expect(noteCalls(native)).toEqual([
      [60, 0.9, true], [60, 0.9, false],
      [84, 0.9, true], [84, 0.9, false],
      [72, 0.9, true], [72, 0.9, false],
    ]);
    await page.getByText("Octave +0").waitFor();
    await shot(page, "keys");
  });

  it("keeps its sound, pads and mode when the account is read again after a download", async () => {
    const [sound, other] = await someSounds(2);
    const native = new NativeSide({ token: h.ada.token, downloads: [sound.id], uiState: placeOn({ kind: "instrument" }, sound) });
    native.sampler.mode = "keys";
    const page = await openOn(native, "Keys & Kit");
    await page.getByRole("button", { name: `Use “${sound.name}”` }).click();
    await page.getByText(`Sound: ${sound.name}`).waitFor();
    h.catalog.use(() => undefined);
    // A finished download has the account read again 1.5 s later.
    await native.emit("downloadState", { id: other.id, status: "done", progress: 1, message: "" });
    await expect.poll(() => h.catalog.requests.filter((r) => r.path === "/v1/me").length, { timeout: 5000 }).toBeGreaterThan(0);
    await page.waitForTimeout(300);
    await page.getByText(`Sound: ${sound.name}`).waitFor({ timeout: 1000 });
    expect(native.named("getSamplerState")).toHaveLength(1);
    await page.keyboard.down("a");
    await page.keyboard.up("a");
    await expect.poll(() => noteCalls(native)).toEqual([[60, 0.9, true], [60, 0.9, false]]);
  });

  it("puts a sound that is not downloaded on pad 5 once its download completes, and keeps the current kit", async () => {
    const [sound] = await someSounds(1);
    const native = new NativeSide({ token: h.ada.token, uiState: placeOn({ kind: "instrument" }, sound) });
    native.sampler.mode = "kit";
    native.downloadMode = "manual";
    const page = await openOn(native, "Keys & Kit");
    const pad5 = page.locator('[data-pad="5"]');
    expect(await pad5.locator(".pad-number").textContent()).toBe("5 · A");
    await pad5.getByRole("button", { name: "Add selected" }).click();
    await page.getByText(`Downloading “${sound.name}”…`).waitFor();
    await expect.poll(() => native.queued.has(sound.id)).toBe(true);
    expect(await pad5.getByRole("button", { name: "Pad 5" }).isDisabled()).toBe(true);
    await native.finishDownload(sound.id);
    await pad5.getByRole("button", { name: `Play ${sound.name}` }).waitFor();
    expect(native.named("setPad")).toEqual([[4, sound.id], [4, sound.id]]);
    expect(native.sampler.pads[4]).toBe(true);
    await expect.poll(() => native.userData).toContain('"current-kit"');
    const kit = JSON.parse(native.userData).accounts[h.ada.email].kits.find((k: { id: string }) => k.id === "current-kit");
    expect(kit.pads[4].id).toBe(sound.id);

    // In Kit mode "q" plays pad 9 (note 44); the pad plays by pointer too.
    await page.keyboard.press("q");
    await pad5.getByRole("button", { name: `Play ${sound.name}` }).click();
    await expect.poll(() => noteCalls(native)).toEqual([[44, 0.9, true], [44, 0.9, false], [40, 0.9, true], [40, 0.9, false]]);

    // Saving the kit under a name, then finding it in the saved kits.
    await page.getByRole("button", { name: "Save kit…" }).click();
    await page.getByRole("dialog", { name: "Save kit" }).getByRole("textbox").fill("Live set");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator(".toast").getByText("Kit saved").waitFor();
    await page.getByRole("button", { name: "Load a saved kit…" }).click();
    await page.getByRole("menuitem", { name: "Live set (1 sounds)" }).waitFor();
    await shot(page, "kit");
    const before = native.named("setPad").length;
    await page.getByRole("menuitem", { name: "Live set (1 sounds)" }).click();
    await expect.poll(() => native.named("setPad").length).toBe(before + 16);
    expect(native.named("setPad").slice(before)[4]).toEqual([4, sound.id]);
    await expect.poll(() => native.named("setSamplerMode").at(-1)).toEqual(["kit"]);

    // Deleting the only saved kit takes its button away.
    await page.getByRole("button", { name: "Delete a kit…" }).click();
    await page.getByRole("dialog", { name: "Delete a kit" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Delete a kit…" }).waitFor({ state: "detached" });
    await expect.poll(() => JSON.parse(native.userData).accounts[h.ada.email].kits.map((k: { name: string }) => k.name)).toEqual(["Current kit"]);
  });
});

describe("MIDI pack page", () => {
  async function midiPack() {
    const packs = await h.api("/v1/packs?limit=50", { token: h.ada.token });
    const pack = (packs.body.packs as { id: number; name: string; midiCount: number; sampleCount: number }[]).find((p) => p.midiCount > 0 && p.sampleCount > 0)!;
    const files = await h.api(`/v1/packs/${pack.id}/midi`, { token: h.ada.token });
    return { pack, files: files.body.midi as { id: number; name: string; bpm: number | null }[] };
  }

  it("plays a file with playMidi, draws its roll, follows the beat, and stops it", async () => {
    const { pack, files } = await midiPack();
    const native = new NativeSide({ token: h.ada.token, uiState: placeOn({ kind: "midiPack", packId: pack.id }) });
    const page = await openOn(native, pack.name);
    await page.getByText(`${files.length} MIDI file${files.length === 1 ? "" : "s"}`).waitFor();
    await page.getByText("Play the MIDI file to see its notes").waitFor();
    const first = files[0];
    await page.locator(`.midi-row[data-id="m${first.id}"]`).click();
    await expect.poll(() => native.named("playMidi").length).toBe(1);
    const [doc, bpm, loop, follow] = native.named("playMidi")[0] as [string, number, boolean, boolean];
    const preview = await h.api(`/v1/midi/${first.id}/preview`, { token: h.ada.token });
    expect(JSON.parse(doc)).toEqual({ ppq: preview.body.ppq, notes: preview.body.notes });
    expect([bpm, loop, follow]).toEqual([first.bpm ?? preview.body.bpm ?? 120, true, false]);
    await page.locator("canvas.piano-roll").waitFor();
    // The roll is as wide as its panel and 160 px high, and it was drawn.
    const drawn = await page.evaluate(() => performance.getEntriesByName("tallowmere-roll").length);
    expect(drawn).toBeGreaterThan(0);
    await expect.poll(() => native.named("getMidiState").length).toBeGreaterThan(3);
    await shot(page, "midi-pack");

    // Changing the loop switch while it plays sends it again.
    await page.getByRole("button", { name: "⟳ Loop" }).click();
    await expect.poll(() => native.named("playMidi").length).toBe(2);
    expect(native.named("playMidi")[1][2]).toBe(false);

    await page.locator(`.midi-row[data-id="m${first.id}"]`).click();
    await expect.poll(() => native.named("stopMidi").length).toBe(1);
    expect(native.midi.playing).toBe(false);
  });

  it("gets a dragged file ready, then drags it; leaving the page stops MIDI", async () => {
    const { pack, files } = await midiPack();
    const native = new NativeSide({ token: h.ada.token, uiState: placeOn({ kind: "midiPack", packId: pack.id }) });
    native.downloadMode = "manual";
    const page = await openOn(native, pack.name);
    const file = files[0];
    const row = page.locator(`.midi-row[data-id="m${file.id}"]`);
    const drag = async () => {
      await row.scrollIntoViewIfNeeded();
      const box = (await row.locator(".midi-name").boundingBox())!;
      await page.mouse.move(box.x + 10, box.y + 5);
      await page.mouse.down();
      await page.mouse.move(box.x + 30, box.y + 5, { steps: 4 });
      await page.mouse.up();
    };
    await drag();
    await page.locator(".toast").getByText(`Getting “${file.name}” ready — drag it again in a moment.`).waitFor();
    await row.getByRole("status", { name: "Downloading" }).waitFor();
    // A second drag while it downloads starts no second download.
    await drag();
    expect(native.named("download").map((p) => p[0])).toEqual([`m${file.id}`]);
    await native.finishDownload(`m${file.id}`);
    await page.locator(".toast").getByText("Ready — drag the MIDI file into your DAW now.").waitFor();
    await row.getByRole("button", { name: `Show ${file.name} in folder` }).waitFor();
    expect(native.named("playMidi")).toEqual([]);
    await drag();
    await expect.poll(() => native.drags).toEqual([[`m${file.id}`]]);

    await page.locator('[data-nav="instrument"]').click({ timeout: 5000 });
    await expect.poll(() => native.named("stopMidi").length).toBeGreaterThan(0);
  });
});
