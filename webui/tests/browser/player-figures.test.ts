// Timings of the player in chromium: a click on a row to the native `play`
// call leaving the page, a 2 000-peak waveform drawn into the player bar's
// canvas size, and long tasks while the player bar follows 30 updates a second.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { transformSync } from "esbuild";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness({ route: "direct" })));
afterAll(() => h?.close());

const lines: string[] = [];
afterAll(() => writeFileSync(path.join(DIST_TEST, "figures-player.txt"), lines.join("\n") + "\n"));
function report(line: string) {
  console.log(line);
  lines.push(line);
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
const f2 = (t: number) => t.toFixed(2);

/** clickAt: the time stamp of the release that completes the click (a row plays on it);
 *  handledAt: when the page's first listener for it ran. */
type Probe = { clickAt: number; handledAt: number; playAt: number; long: number[] };

async function openSounds(native: NativeSide): Promise<Page> {
  const page = await h.open(native, undefined, {
    beforeLoad: (p) =>
      p.addInitScript(() => {
        const w = window as unknown as { __probe: Probe; __JUCE__: { backend: { emitEvent(id: string, payload: { name: string }): void } } };
        w.__probe = { clickAt: -1, handledAt: -1, playAt: -1, long: [] };
        document.addEventListener(
          "pointerup",
          (e) => {
            w.__probe.clickAt = e.timeStamp;
            w.__probe.handledAt = performance.now();
          },
          { capture: true },
        );
        // The moment the page hands a `play` call to the native side.
        const backend = w.__JUCE__.backend;
        const send = backend.emitEvent.bind(backend);
        backend.emitEvent = (id, payload) => {
          if (id === "__juce__invoke" && payload.name === "play" && w.__probe.playAt < 0) w.__probe.playAt = performance.now();
          send(id, payload);
        };
        new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__probe.long.push(e.duration))).observe({ type: "longtask", buffered: true });
      }),
  });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".home-section").first().waitFor();
  await page.locator('[data-nav="sounds"]').click();
  await page.locator(".sound-row").nth(9).waitFor();
  return page;
}

describe("player figures", () => {
  it("click to play call, waveform drawing and 30 Hz updates", async () => {
    const all = await h.api("/v1/samples?limit=100", { token: h.ada.token });
    const ids = (all.body.samples as { id: number }[]).map((s) => String(s.id));
    const native = new NativeSide({ token: h.ada.token, cachedPreviews: ids });
    const page = await openSounds(native);
    const rows = await page.locator(".sound-row").evaluateAll((els) => els.map((r) => r.getAttribute("data-id")!));

    // Click a different row each time, so each click plays (never stops), a
    // quarter second apart as a person would, so the page has drawn the last one.
    const clickToPlay: number[] = [];
    const handlerToPlay: number[] = [];
    for (let i = 0; i < 60; i++) {
      await page.waitForTimeout(250);
      await page.evaluate(() => ((window as unknown as { __probe: Probe }).__probe.playAt = -1));
      const calls = native.named("play").length;
      // The name, not the middle of the row: a click on the waveform plays from where it lands.
      await page.locator(`.sound-row[data-id="${rows[i % 10]}"] .sound-name strong`).click();
      await expect.poll(() => native.named("play").length).toBe(calls + 1);
      const probe = await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe);
      clickToPlay.push(probe.playAt - probe.clickAt);
      handlerToPlay.push(probe.playAt - probe.handledAt);
    }
    clickToPlay.sort((a, b) => a - b);
    handlerToPlay.sort((a, b) => a - b);

    // The waveform module as the page ships it, drawing 2 000 peaks at the player bar's size.
    const source = readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/features/player/waveform.ts"), "utf8");
    const code = transformSync(source, { loader: "ts", format: "iife", globalName: "__wave" }).code;
    await page.addScriptTag({ content: code });
    const bar = (await page.locator(".player-bar canvas.waveform").boundingBox())!;
    const draws = await page.evaluate(
      ({ width, height }) => {
        const wave = (window as unknown as { __wave: typeof import("../../src/features/player/waveform") }).__wave;
        const peaks = btoa(String.fromCharCode(...Array.from({ length: 2000 }, (_, i) => Math.round(128 + 120 * Math.sin(i / 17)))));
        const canvas = document.createElement("canvas");
        document.body.append(canvas);
        const ratio = devicePixelRatio || 1;
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
        const ctx = canvas.getContext("2d")!;
        const colours = wave.waveColours(document.body);
        const times: number[] = [];
        for (let i = 0; i < 300; i++) {
          const t0 = performance.now();
          // A new sound each time: the decode is part of the cost.
          wave.drawWaveform(ctx, wave.peaksOf(`figure-${i}`, peaks), width, height, ratio, i / 300, colours);
          ctx.getImageData(0, 0, 1, 1); // waits for the drawing to be done
          times.push(performance.now() - t0);
        }
        canvas.remove();
        return times;
      },
      { width: bar.width, height: bar.height },
    );
    draws.sort((a, b) => a - b);

    // 30 previewState updates a second for 3 s while the bar shows the sound.
    const playing = rows[0];
    await page.locator(`.sound-row[data-id="${playing}"] .sound-name strong`).click();
    await page.locator(".player-bar").getByRole("button", { name: "Pause" }).waitFor();
    await page.evaluate(() => ((window as unknown as { __probe: Probe }).__probe.long = []));
    const started = Date.now();
    for (let n = 0; n < 90; n++) {
      await native.emitPreviewState({ id: playing, playing: true, position: (n / 90) * 4, length: 4, bpm: 0 });
      const due = started + (n + 1) * 33.3;
      if (Date.now() < due) await new Promise((r) => setTimeout(r, due - Date.now()));
    }
    await page.locator(".pb-time").first().getByText(/^4\.0s$/).waitFor();
    const long = await page.evaluate(() => (window as unknown as { __probe: Probe }).__probe.long);
    const load = loadavg()[0].toFixed(1);

    report(
      `Tallowmere: click on a sound row to the native play call sent: from the page's click handler p95 ${f2(percentile(handlerToPlay, 0.95))} ms, median ${f2(percentile(handlerToPlay, 0.5))} ms; from the click's time stamp (adds the browser's input delivery) p95 ${f2(percentile(clickToPlay, 0.95))} ms, median ${f2(percentile(clickToPlay, 0.5))} ms; over ${clickToPlay.length} clicks 250 ms apart; target p95 <= 5 ms; load average ${load}`,
    );
    report(
      `Tallowmere: waveform of 2 000 peaks decoded and drawn at ${Math.round(bar.width)}x${Math.round(bar.height)} px: p95 ${f2(percentile(draws, 0.95))} ms, median ${f2(percentile(draws, 0.5))} ms, max ${f2(draws.at(-1)!)} ms over ${draws.length}; target <= 2 ms`,
    );
    report(`Tallowmere: long tasks over 50 ms while the player bar follows 90 position updates at 30 Hz: ${long.length}${long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ""}; target none`);
    // Each play call came after its own click (the probe was reset before each).
    expect(handlerToPlay[0]).toBeGreaterThanOrEqual(0);
    expect(draws).toHaveLength(300);
  }, 120_000);
});
