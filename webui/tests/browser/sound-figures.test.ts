// Figures of the sound list and the downloads controller in chromium: scrolling
// 100 000 sounds, typing into the local filter over 10 000, a bulk job of 1 000
// sounds with 150 in flight, and the heap after loading 100 000 records. The
// records come from the bundled catalog service's 100 000-sound library.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness({ library: "large", route: "direct" })), 300_000);
afterAll(() => h?.close());

const lines: string[] = [];
afterAll(() => writeFileSync(path.join(DIST_TEST, "figures-sounds.txt"), lines.join("\n") + "\n"));
function report(line: string) {
  console.log(line);
  lines.push(line);
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
type Bench = {
  load(token: string, total: number): Promise<number>;
  mount(source: "catalog" | "local"): Promise<void>;
  startJob(n: number): void;
  jobStatus(): string;
  downloadsCalled(): number;
  maxInFlight(): number;
  renders: { rows: number; buttons: number };
};

async function openBench(): Promise<Page> {
  const page = await h.open(new NativeSide({ token: h.ada.token }), undefined, {
    path: "/bench/index.html",
    beforeLoad: (p) =>
      p.addInitScript(() => {
        const w = window as unknown as { __long: number[] };
        w.__long = [];
        new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
      }),
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.waitForFunction(() => "__bench" in window);
  return page;
}

const longTasks = (page: Page) => page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));
const longest = (list: number[]) => (list.length ? Math.max(...list).toFixed(0) : "0");

describe("sound list figures", () => {
  it("scrolls 100 000 sounds, and holds them in a bounded heap", async () => {
    const page = await openBench();
    const loaded = await page.evaluate((token) => (window as unknown as { __bench: Bench }).__bench.load(token, 100_000), h.ada.token);
    expect(loaded).toBe(100_000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
    await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.mount("catalog"));
    await page.locator(".sound-row").first().waitFor();
    await cdp.send("HeapProfiler.collectGarbage");
    const heapDrawn = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
    await longTasks(page);

    // 300 frames of programmatic scrolling, 180 px a frame, timed by requestAnimationFrame.
    const frames = await page.evaluate(
      () =>
        new Promise<number[]>((resolve) => {
          const scroller = document.querySelector<HTMLElement>(".content")!;
          const times: number[] = [];
          let last = performance.now();
          const step = (now: number) => {
            times.push(now - last);
            last = now;
            scroller.scrollTop += 180;
            if (times.length < 300) requestAnimationFrame(step);
            else resolve(times.slice(1));
          };
          requestAnimationFrame(step);
        }),
    );
    const scrolledLong = await longTasks(page);
    expect(await page.locator(".sound-row").count()).toBeLessThan(40);
    frames.sort((a, b) => a - b);
    const mb = (b: number) => (b / 1048576).toFixed(1);
    report(
      `Tallowmere: scrolling a list of 100 000 sounds, 300 frames: frame time p95 ${percentile(frames, 0.95).toFixed(1)} ms, median ${percentile(frames, 0.5).toFixed(1)} ms; long tasks over 50 ms: ${scrolledLong.length} (longest ${longest(scrolledLong)} ms); target p95 <= 16 ms (about 16.7 ms is one 60 Hz frame), no long task; load average ${loadavg()[0].toFixed(1)}`,
    );
    report(`Tallowmere: JS heap after loading 100 000 sound records: ${mb(heap.usedSize)} MB, with the list drawn: ${mb(heapDrawn.usedSize)} MB; target < 150 MB`);
    expect(heapDrawn.usedSize).toBeLessThan(150 * 1048576);
  }, 240_000);

  it("filters 10 000 loaded sounds as the user types", async () => {
    const page = await openBench();
    await page.evaluate((token) => (window as unknown as { __bench: Bench }).__bench.load(token, 10_000), h.ada.token);
    await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.mount("local"));
    await page.locator(".sound-row").first().waitFor();
    // Words from the first rows' names, so most keystrokes change the list, and
    // about 50 keystrokes, so the 95th percentile is not just the slowest one.
    const names = (await page.locator(".sound-row strong").allTextContents()).map((n) => n.toLowerCase());
    const name = names[0];
    const word = name.split(/[^a-z]+/).find((w) => w.length >= 4) ?? name.slice(0, 4);
    // Other words of the drawn names, each of which narrows the list its own way.
    const others = [...new Set(names.flatMap((n) => n.split(/[^a-z]+/).slice(1)).filter((w) => w.length >= 3 && w !== word))].slice(0, 10);
    await longTasks(page);
    const times: number[] = [];
    let pressed = 0;
    for (const text of [word, "zq", word.slice(0, 3) + " " + word.slice(0, 2), "loop", name.slice(0, 6), ...others, "xj", "pad"]) {
      await page.locator("#search").fill("");
      for (const ch of text) {
        // From the keystroke's event time to the frame after the list's DOM changed;
        // the watch starts with the keystroke's input event, so a change left over
        // from an earlier keystroke is never timed against this one.
        await page.evaluate(() => {
          const w = window as unknown as { __typed: Promise<number> };
          w.__typed = new Promise<number>((resolve) => {
            document.addEventListener(
              "input",
              (e) => {
                const start = e.timeStamp;
                const seen = new MutationObserver(() => {
                  seen.disconnect();
                  requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
                });
                seen.observe(document.querySelector(".content")!, { childList: true, subtree: true, characterData: true, attributes: true });
              },
              { capture: true, once: true },
            );
            setTimeout(() => resolve(-1), 2000);
          });
        });
        await page.locator("#search").press(ch === " " ? "Space" : ch);
        pressed++;
        const t = await page.evaluate(() => (window as unknown as { __typed: Promise<number> }).__typed);
        if (t >= 0) times.push(t);
      }
    }
    const typingLong = await longTasks(page);
    times.sort((a, b) => a - b);
    report(
      `Tallowmere: typing into the local filter over 10 000 loaded sounds, keystroke to painted list: p95 ${percentile(times, 0.95).toFixed(0)} ms, median ${percentile(times, 0.5).toFixed(0)} ms over ${times.length} keystrokes that changed the list (of ${pressed}); long tasks over 50 ms: ${typingLong.length} (longest ${longest(typingLong)} ms); target p95 <= 50 ms`,
    );
    expect(times.length).toBeGreaterThanOrEqual(40);
  }, 240_000);

  it("runs a job of 1 000 sounds with 150 in flight while only the changed rows re-render", async () => {
    const page = await openBench();
    await page.evaluate((token) => (window as unknown as { __bench: Bench }).__bench.load(token, 1000), h.ada.token);
    await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.mount("local"));
    await page.locator(".sound-row").first().waitFor();
    const drawn = await page.locator(".sound-row").count();
    await longTasks(page);
    const before = await page.evaluate(() => ({ ...(window as unknown as { __bench: Bench }).__bench.renders }));
    const started = Date.now();
    await page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.startJob(1000));
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __bench: Bench }).__bench.jobStatus()), { timeout: 60_000, interval: 100 })
      .toBe("done");
    const { calls, maxInFlight } = await page.evaluate(() => {
      const b = (window as unknown as { __bench: Bench }).__bench;
      return { calls: b.downloadsCalled(), maxInFlight: b.maxInFlight() };
    });
    const seconds = (Date.now() - started) / 1000;
    const jobLong = await longTasks(page);
    const after = await page.evaluate(() => ({ ...(window as unknown as { __bench: Bench }).__bench.renders }));
    const rows = after.rows - before.rows;
    const buttons = after.buttons - before.buttons;
    report(
      `Tallowmere: bulk job of 1 000 sounds (${calls} native downloads, at most ${maxInFlight} in flight), progress every 150 ms for each: ${seconds.toFixed(1)} s; long tasks over 50 ms: ${jobLong.length} (longest ${longest(jobLong)} ms); renders while it ran: ${rows} rows, ${buttons} download buttons for ${drawn} drawn rows (each button re-renders once, when its sound is done; counted with Preact's render hook); target no long task, only changed rows re-render`,
    );
    expect([calls, maxInFlight]).toEqual([1000, 150]);
    expect(rows).toBe(0);
    expect(buttons).toBeLessThanOrEqual(drawn);
  }, 120_000);
});
