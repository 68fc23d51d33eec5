// Timings of the instrument pages in chromium: from a computer key's keydown to
// the native `playNote` call leaving the page, and drawing the piano roll of a
// 2 000-note MIDI file. Printed in the test command's log.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());

const lines: string[] = [];
afterAll(() => writeFileSync(path.join(DIST_TEST, "figures-instrument.txt"), lines.join("\n") + "\n"));

function report(line: string) {
  console.log(line);
  lines.push(line);
}

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
const fixed = (t: number) => t.toFixed(2);

function placeOn(view: unknown): string {
  const filters = { type: "all", key: "", bpmMin: "", bpmMax: "", category: "", packId: "", exclude: "", compatible: "", tag: "" };
  return JSON.stringify({ v: 1, account: h.ada.email, history: { entries: [{ view, filters }], index: 0 }, query: "", sort: { field: "recent", ascending: false }, selected: null, nowPlaying: null });
}

describe("figures", () => {
  it("computer-key latency in the page", async () => {
    const native = new NativeSide({ token: h.ada.token, uiState: placeOn({ kind: "instrument" }) });
    native.sampler.mode = "keys";
    // The first keydown listener of the page, registered before the page's own: when the page gets the key.
    const page = await h.open(native, undefined, {
      beforeLoad: (p) =>
        p.addInitScript(() => {
          const w = window as unknown as { __got: number[] };
          w.__got = [];
          window.addEventListener("keydown", (e) => !e.repeat && w.__got.push(performance.now()), { capture: true });
        }),
    });
    await page.getByRole("button", { name: "C3", exact: true }).waitFor({ timeout: 15_000 });
    // Each keydown's time stamp, and the moment each playNote invocation is handed to the native side.
    await page.evaluate(() => {
      const w = window as unknown as { __keys: number[]; __sent: number[]; __JUCE__: { backend: { emitEvent(id: string, p: { name: string }): void } } };
      w.__keys = [];
      w.__sent = [];
      window.addEventListener("keydown", (e) => !e.repeat && w.__keys.push(e.timeStamp), { capture: true });
      const backend = w.__JUCE__.backend;
      const emit = backend.emitEvent.bind(backend);
      backend.emitEvent = (id, payload) => {
        if (id === "__juce__invoke" && payload.name === "playNote") w.__sent.push(performance.now());
        emit(id, payload);
      };
    });
    const keys = "awsedftgyhujkolp";
    for (let round = 0; round < 8; round++)
      for (const k of keys) {
        await page.keyboard.down(k);
        await page.keyboard.up(k);
      }
    const { stamps, got, sent } = await page.evaluate(() => {
      const w = window as unknown as { __keys: number[]; __got: number[]; __sent: number[] };
      return { stamps: w.__keys, got: w.__got.slice(-w.__keys.length), sent: w.__sent };
    });
    // Sent calls alternate on, off: the on of key i is sent[2 i].
    expect(sent).toHaveLength(2 * stamps.length);
    const inPage = got.map((t, i) => sent[2 * i] - t).sort((a, b) => a - b);
    const fromStamp = stamps.map((t, i) => sent[2 * i] - t).sort((a, b) => a - b);
    report(
      `Tallowmere: computer key to playNote sent, Keys & Kit in chromium, from the page's first keydown listener: p95 ${fixed(percentile(inPage, 0.95))} ms, median ${fixed(percentile(inPage, 0.5))} ms, max ${fixed(inPage.at(-1)!)} ms over ${inPage.length} keys; target p95 <= 4 ms (from the event's time stamp, which adds the browser's input queue: p95 ${fixed(percentile(fromStamp, 0.95))} ms, median ${fixed(percentile(fromStamp, 0.5))} ms); load average ${loadavg()[0].toFixed(1)}`,
    );
    expect(inPage.length).toBe(keys.length * 8);
  }, 60_000);

  it("piano roll of a 2 000-note file", async () => {
    const packs = await h.api("/v1/packs?limit=50", { token: h.ada.token });
    const pack = (packs.body.packs as { id: number; midiCount: number }[]).find((p) => p.midiCount > 0)!;
    const files = (await h.api(`/v1/packs/${pack.id}/midi`, { token: h.ada.token })).body.midi as { id: number }[];
    // 2 000 notes over 64 bars and four octaves, velocities all over the range.
    const notes = Array.from({ length: 2000 }, (_, i) => [i * 46, 120 + (i % 7) * 40, 36 + ((i * 7) % 48), 20 + ((i * 13) % 108)]);
    const native = new NativeSide({ token: h.ada.token, uiState: placeOn({ kind: "midiPack", packId: pack.id }) });
    const page = await h.open(native, (req) => (req.path === `/v1/midi/${files[0].id}/preview` ? { status: 200, body: { id: files[0].id, ppq: 480, bpm: 120, notes } } : undefined));
    await page.setViewportSize({ width: 1280, height: 800 });
    const row = page.locator(`.midi-row[data-id="m${files[0].id}"]`);
    await row.waitFor({ timeout: 15_000 });
    await row.click();
    await page.locator("canvas.piano-roll").waitFor();
    // While it plays the playhead moves with every 60 ms poll, and each move draws the whole roll again.
    await page.waitForTimeout(1500);
    const draws = await page.evaluate(() =>
      performance
        .getEntriesByName("tallowmere-roll")
        .filter((e) => (e as PerformanceMeasure).detail === 2000)
        .map((e) => e.duration),
    );
    expect(draws.length).toBeGreaterThan(5);
    const first = draws[0];
    draws.sort((a, b) => a - b);
    report(
      `Tallowmere: piano roll of a 2 000-note MIDI file drawn: first ${fixed(first)} ms, p95 ${fixed(percentile(draws, 0.95))} ms, max ${fixed(draws.at(-1)!)} ms over ${draws.length} draws while playing; target <= 50 ms`,
    );
  }, 60_000);
});
