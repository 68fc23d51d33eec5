// Timings of the main window in chromium against the 100 000-sound catalog:
// search from the 300 ms delay to the first result row painted, home drawn from
// memory, and long tasks while browsing. Printed in the test command's log.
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
afterAll(() => writeFileSync(path.join(DIST_TEST, "figures-browse.txt"), lines.join("\n") + "\n"));

function report(line: string) {
  console.log(line);
  lines.push(line);
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
const ms = (t: number) => t.toFixed(0);

/** In the page: resolves with the time from a click or the search mark to the first matching node added, after the next paint. */
function paintedAfter(page: Page, selector: string, from: "search-mark" | "click", act: () => Promise<void>): Promise<number> {
  const waiting = page.evaluate(
    ({ selector, from }) =>
      new Promise<number>((resolve) => {
        let start = -1;
        if (from === "click") document.addEventListener("click", (e) => (start = e.timeStamp), { capture: true, once: true });
        if (from === "search-mark") {
          const marks = new PerformanceObserver((list) => {
            const mark = list.getEntries().find((e) => e.name === "tallowmere-search");
            if (mark) {
              start = mark.startTime;
              marks.disconnect();
            }
          });
          marks.observe({ type: "mark" });
        }
        // A search shows new rows, added or drawn over the previous search's
        // (a row's data-id changes); home, kept drawn while hidden, shows again.
        const newRow = (r: MutationRecord) =>
          r.type === "attributes"
            ? r.attributeName === "data-id" && (r.target as Element).matches(selector)
            : [...r.addedNodes].some((n) => n instanceof Element && (n.matches(selector) || n.querySelector(selector)));
        const shown = (records: MutationRecord[]) =>
          from === "search-mark" ? records.some(newRow) : (document.querySelector(selector) as HTMLElement | null)?.offsetParent != null;
        const seen = new MutationObserver((records) => {
          if (start < 0 || !shown(records)) return;
          seen.disconnect();
          requestAnimationFrame(() =>
            setTimeout(() => {
              const painted = performance.now();
              // The catalog's part: from the search mark to the last sound search answer's end.
              const answer = performance.getEntriesByType("resource").filter((e) => e.name.includes("/v1/samples")).at(-1) as PerformanceResourceTiming | undefined;
              (window as unknown as { __lastAnswer: number }).__lastAnswer = answer ? answer.responseEnd - start : NaN;
              resolve(painted - start);
            }, 0),
          );
        });
        seen.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "data-id"] });
        (window as unknown as { __armed: boolean }).__armed = true;
      }),
    { selector, from },
  );
  return (async () => {
    await page.waitForFunction(() => (window as unknown as { __armed?: boolean }).__armed);
    await page.evaluate(() => ((window as unknown as { __armed: boolean }).__armed = false));
    await act();
    return waiting;
  })();
}

async function openSignedIn(): Promise<Page> {
  const page = await h.open(new NativeSide({ token: h.ada.token }), undefined, {
    beforeLoad: (p) =>
      p.addInitScript(() => {
        const w = window as unknown as { __long: number[] };
        w.__long = [];
        new PerformanceObserver((list) => list.getEntries().forEach((e) => w.__long.push(e.duration))).observe({ type: "longtask", buffered: true });
      }),
  });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".home-section").first().waitFor({ timeout: 20_000 });
  return page;
}

describe("figures", () => {
  it("search, home from memory and long tasks", async () => {
    const page = await openSignedIn();
    const longTasks = () => page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));
    const atLoad = await longTasks();

    // Home drawn from the page's memory after leaving it.
    const home: number[] = [];
    for (let i = 0; i < 8; i++) {
      await page.locator('[data-nav="likes"]').click();
      await page.getByRole("heading", { name: "Likes" }).waitFor();
      home.push(await paintedAfter(page, ".home-section", "click", () => page.locator('[data-nav="packs"]').click()));
    }

    // A pack.
    await page.locator(".featured-card").first().click();
    await page.locator(".pack-header").waitFor();

    // The catalog-wide search against 100 000 sounds.
    const sample = await h.api("/v1/samples?limit=100&sort=popular", { token: h.ada.token });
    const words = [...new Set((sample.body.samples as { name: string }[]).flatMap((s) => s.name.toLowerCase().split(/[^a-z]+/)).filter((w) => w.length >= 3))];
    await page.locator('[data-nav="sounds"]').click();
    await page.locator(".sound-row").first().waitFor({ timeout: 20_000 });
    const search: number[] = [];
    const answers: number[] = [];
    for (const word of words.slice(0, 20)) {
      search.push(await paintedAfter(page, ".sound-row", "search-mark", () => page.locator("#search").fill(word)));
      answers.push(await page.evaluate(() => (window as unknown as { __lastAnswer: number }).__lastAnswer));
    }
    const pagePart = search.map((t, i) => t - answers[i]).sort((a, b) => a - b);
    answers.sort((a, b) => a - b);
    const browsing = await longTasks();

    home.sort((a, b) => a - b);
    search.sort((a, b) => a - b);
    const load = loadavg()[0].toFixed(1);
    report(
      `Tallowmere: search, 300 ms delay to first result row painted, 100 000-sound catalog: p95 ${ms(percentile(search, 0.95))} ms, median ${ms(percentile(search, 0.5))} ms over ${search.length} searches (the catalog's answer p95 ${ms(percentile(answers, 0.95))} ms, the page after it p95 ${ms(percentile(pagePart, 0.95))} ms); target p95 <= 100 ms; load average ${load}`,
    );
    report(`Tallowmere: home drawn from memory after navigation: median ${ms(percentile(home, 0.5))} ms, max ${ms(home.at(-1)!)} ms over ${home.length}; target <= 100 ms`);
    const longest = (list: number[]) => (list.length ? ms(Math.max(...list)) : "0");
    report(
      `Tallowmere: long tasks over 50 ms while browsing home, a pack and ${search.length} searches: ${browsing.length} (longest ${longest(browsing)} ms); during the first load: ${atLoad.length} (longest ${longest(atLoad)} ms); target none while browsing`,
    );
    expect(search.length).toBeGreaterThan(5);
  }, 240_000);
});
