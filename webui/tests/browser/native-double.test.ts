// The native double as the page meets it: through window.__JUCE__, with the
// plug-in's answers, argument checks and event pacing that view tests rely on.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { DOWNLOAD_PROGRESS_INTERVAL_MS, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

afterEach(async () => {
  await h.closePage();
});

/** Calls a native function the way JUCE's page-side bridge does and waits for its completion. */
function call(page: Page, name: string, ...params: unknown[]): Promise<unknown> {
  return page.evaluate(
    ([name, params]) =>
      new Promise((resolve) => {
        const juce = (window as any).__JUCE__;
        const resultId = 1_000_000 + Math.floor(Math.random() * 1_000_000);
        const token = juce.backend.addEventListener("__juce__complete", (p: { promiseId: number; result: unknown }) => {
          if (p.promiseId !== resultId) return;
          juce.backend.removeEventListener(token);
          resolve(p.result);
        });
        juce.backend.emitEvent("__juce__invoke", { name, params, resultId });
      }),
    [name, params] as const,
  );
}

/** Records the page's backend events of one name, with the page's clock. */
async function recordEvents(page: Page, name: string) {
  await page.evaluate((name) => {
    const w = window as any;
    w.__seen = w.__seen ?? [];
    w.__JUCE__.backend.addEventListener(name, (payload: unknown) => w.__seen.push({ name, at: performance.now(), payload }));
  }, name);
  return () => page.evaluate(() => (window as any).__seen as { name: string; at: number; payload: any }[]);
}

const MEDIA = "https://media.objects.tallowmere.test/previews/1.ogg?expires=1&sig=x";

describe("native double", () => {
  it("answers with the plug-in's types and checks arguments as the plug-in does", async () => {
    const native = new NativeSide({ downloads: ["12"] });
    const page = await h.open(native);
    const cases: [string, unknown[], unknown][] = [
      ["play", [12], "error"],
      ["play", ["0123"], "error"],
      ["play", ["77"], "missing"],
      ["play", ["12"], "playing"],
      ["seek", ["12", true], "error"],
      ["setVolume", ["0.5"], false],
      ["setVolume", [0.5], true],
      ["getVolume", [], 0.5],
      ["download", ["13", "https://evil.example.com/x.wav", "Pack", "x.wav"], false],
      ["download", ["13", "https://media.objects.tallowmere.test:8443/x.wav", "Pack", "x.wav"], false],
      ["startDrag", ["13"], false],
      ["startDrag", ["12"], true],
      ["openUrl", ["http://example.com"], true],
      ["openUrl", ["mailto:a@b.c?attach=/etc/passwd"], false],
      ["openUrl", ["magnet:?xt=urn:btih:abc"], false],
      ["setPad", [16, "12"], "error"],
      ["setPad", [3, "12"], "ok"],
      ["setPad", [4, "77"], "missing"],
      ["cachePut", ["Bad Key", "{}"], false],
      ["saveUserData", ["null"], false],
      ["saveUserData", ["[]"], true],
      ["renderSound", ["13", {}], { ok: false, error: "download_first" }],
      ["chooseLibraryFolder", [], { ok: false, cancelled: true }],
    ];
    for (const [name, params, expected] of cases) expect([name, params, await call(page, name, ...params)]).toEqual([name, params, expected]);
    await call(page, "setPlayOptions", { soundBpm: "120", targetBpm: 1000, semitones: -30, loop: 1 });
    expect(native.playOptions).toEqual({ soundBpm: 0, targetBpm: 400, semitones: -24, loop: false, followHost: false });
    expect(await call(page, "getSamplerState")).toMatchObject({ mode: "off", keys: false, pads: expect.arrayContaining([true]) });
    expect(native.named("setVolume")).toEqual([["0.5"], [0.5]]);
  });

  it("sends preview states for a fetched preview and previewError for a failing one", async () => {
    const native = new NativeSide();
    native.failingPreviews.add("8");
    const page = await h.open(native);
    const seen = await recordEvents(page, "previewState");
    await recordEvents(page, "previewError");
    expect(await call(page, "play", "7", MEDIA)).toBe("loading");
    await expect.poll(async () => (await seen()).map((e) => [e.payload.id, e.payload.loading, e.payload.playing])).toEqual([
      ["7", true, false],
      ["7", false, true],
    ]);
    expect(await call(page, "play", "7")).toBe("playing"); // cached now
    expect(await call(page, "play", "8", MEDIA)).toBe("loading");
    await expect.poll(async () => (await seen()).filter((e) => e.name === "previewError").map((e) => e.payload)).toEqual([{ id: "8" }]);
  });

  it("paces download progress at 150 ms per download, then reports done and lists the sound", async () => {
    const native = new NativeSide();
    native.downloadMode = "manual";
    const page = await h.open(native);
    const seen = await recordEvents(page, "downloadState");
    expect(await call(page, "download", "21", MEDIA, "Pack", "a.wav", "Pack/Loops")).toBe(true);
    expect(await call(page, "download", "22", MEDIA, "Pack", "b.wav")).toBe(true);
    expect(native.queued.get("21")).toMatchObject({ pack: "Pack", fileName: "a.wav", folder: "Pack/Loops" });
    await Promise.all([
      (async () => {
        for (const p of [0.1, 0.2, 0.3]) await native.progressDownload("21", p);
        await native.finishDownload("21");
      })(),
      native.progressDownload("22", -1).then(() => native.failDownload("22", "Disk full")),
    ]);
    const events = await seen();
    const of21 = events.filter((e) => e.payload.id === "21");
    expect(of21.map((e) => [e.payload.status, e.payload.progress])).toEqual([["progress", 0.1], ["progress", 0.2], ["progress", 0.3], ["done", 1]]);
    // Paced when sent, as the store paces them; the page may receive them closer together.
    const sentAt = native.events.filter((e) => (e.payload as { id: string }).id === "21").map((e) => e.at);
    for (let i = 1; i < 3; i++) expect(sentAt[i] - sentAt[i - 1]).toBeGreaterThanOrEqual(DOWNLOAD_PROGRESS_INTERVAL_MS);
    expect(events.filter((e) => e.payload.id === "22").map((e) => e.payload)).toEqual([
      { id: "22", status: "progress", progress: -1, message: "" },
      { id: "22", status: "error", progress: 0, message: "Disk full" },
    ]);
    expect(await call(page, "getDownloads")).toEqual(["21"]);
    expect(await call(page, "getLibraryInfo")).toMatchObject({ downloaded: 1, queued: 0 });
  });
});
