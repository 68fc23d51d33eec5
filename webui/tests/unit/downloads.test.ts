import { describe, expect, it } from "vitest";
import { signal } from "@preact/signals-core";
import type { DownloadState } from "../../src/bridge/client";
import type { DownloadLink, MidiFile, Sample } from "../../src/catalog/records";
import { downloadPortOver } from "../../src/shared/downloads";
import { createDownloads, FAILED, FILE_GONE, jobDoneCount, lostMessage, NOT_STARTED, type DownloadsDeps } from "../../src/model/downloads";
import { readJob } from "../../src/userdata/document";
import { createUserDataStore } from "../../src/userdata/store";

const sound = (id: string, over: Partial<Sample> = {}): Sample => ({
  id, packId: 1, packName: "Pack", name: `Sound ${id}`, format: "wav", category: "", peaks: "", loop: false,
  bpm: null, key: null, duration: 1, sampleRate: 44100, channels: 2, size: 100, labels: [], folder: "", fileName: "", ...over,
});
const link = (id: string): DownloadLink => ({ id, url: `https://s.objects.tallowmere.test/${id}`, pack: "Pack", folder: "", fileName: `${id}.wav`, size: 1 });
const flush = () => new Promise((r) => setTimeout(r, 0));

async function setUp(over: { samplerReady?: DownloadsDeps["samplerReady"]; downloads?: string[]; nativeAnswer?: boolean; library?: (after: number) => Promise<{ items: { id: string; size: number }[]; next: number | null }>; links?: (ids: string[]) => Promise<DownloadLink[]> } = {}) {
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a@b.c" });
  await store.ready;
  let handler: (s: DownloadState) => void = () => {};
  const native: string[] = [];
  const linkCalls: string[][] = [];
  const single: string[] = [];
  const toasts: string[] = [];
  const errors: string[] = [];
  let cancels = 0;
  let revealAnswer = true;
  const deps: DownloadsDeps = {
    bridge: {
      download: async (id) => (native.push(id), over.nativeAnswer ?? true),
      getDownloads: async () => over.downloads ?? [],
      subscribe: ((_: string, h: (s: DownloadState) => void) => ((handler = h), () => {})) as never,
      reveal: async () => revealAnswer,
      cancelDownloads: async () => (cancels++, 0),
    },
    catalog: {
      download: async (id) => (single.push(id), { url: `https://s.objects.tallowmere.test/${id}`, fileName: "", folder: "" }),
      midiDownload: async () => ({ url: "https://s.objects.tallowmere.test/m", pack: "", fileName: "", folder: "" }),
      downloadLinks: async (ids) => (linkCalls.push(ids), over.links ? over.links(ids) : ids.map(link)),
      library: over.library ?? (async () => ({ items: [], next: null })),
    },
    store,
    toast: (m) => toasts.push(m),
    showError: (m) => errors.push(m),
    now: () => 1000,
    sleep: () => new Promise((r) => setTimeout(r, 1)),
    samplerReady: over.samplerReady,
  };
  const d = createDownloads(deps);
  await d.start();
  const emit = (id: string, status: DownloadState["status"], message = "") => handler({ id, status, progress: status === "progress" ? 0.5 : 1, message });
  return { d, store, native, linkCalls, single, toasts, errors, emit, cancels: () => cancels, setReveal: (v: boolean) => (revealAnswer = v) };
}

describe("single downloads", () => {
  it("downloads what starts playing while the preference is on, quietly, but not the sound a restored place shows", async () => {
    const t = await setUp();
    const playing = signal<Sample | null>(sound("1"));
    let auto = true;
    const stop = t.d.followPreview(playing, () => auto);
    playing.value = sound("2");
    auto = false;
    playing.value = sound("3");
    auto = true;
    playing.value = null;
    stop();
    playing.value = sound("4");
    await flush();
    expect(t.single).toEqual(["2"]);
  });

  it("asks the catalog once however often it is pressed, follows progress, and records a done sound once", async () => {
    const t = await setUp();
    const s = sound("5", { name: 'Kick: "hard"/1' });
    await Promise.all([t.d.downloadSound(s), t.d.downloadSound(s)]);
    expect(t.single).toEqual(["5"]);
    expect(t.d.rowOf("5").value).toBe(-1);
    t.emit("5", "progress");
    expect(t.d.rowOf("5").value).toBe(0.5);
    t.emit("5", "done");
    t.emit("5", "done");
    expect(t.d.rowOf("5").value).toBe("downloaded");
    expect(t.store.library().map((x) => x.id)).toEqual(["5"]);
    await t.d.downloadSound(s);
    expect(t.single).toEqual(["5"]);
    expect(t.errors).toEqual([]);
  });

  it("a refused native download says so and unmarks the sound; a failure explains itself, one after a cancel or for an unknown id stays quiet", async () => {
    const refused = await setUp({ nativeAnswer: false });
    await refused.d.downloadSound(sound("7"));
    expect(refused.errors).toEqual([NOT_STARTED]);
    expect(refused.d.rowOf("7").value).toBe("none");

    const t = await setUp();
    await t.d.downloadSound(sound("8"));
    t.emit("8", "error");
    expect(t.errors).toEqual(["The download failed. Please try again."]);
    await t.d.downloadSound(sound("9"));
    t.emit("9", "cancelled");
    t.emit("9", "error", "late");
    t.emit("99", "error", "stranger");
    t.emit("98", "done");
    expect(t.errors).toHaveLength(1);
    expect([t.d.rowOf("9").value, t.d.isDownloaded("98")]).toEqual(["none", true]);
  });

  it("tells a waiting drag when the file is ready, hands a wished-for sound to the sampler once, and forgets a file that is gone", async () => {
    const ready: [string, unknown][] = [];
    const t = await setUp({ downloads: ["3"], samplerReady: (s, target) => ready.push([s.id, target]) });
    t.d.wantForSampler(sound("6"), 4);
    t.d.wantForSampler(sound("7"), "keys");
    await flush();
    t.emit("7", "error");
    t.emit("6", "done");
    t.emit("6", "done");
    t.emit("7", "done");
    expect(ready).toEqual([["6", 4]]);
    await t.d.downloadForDrag(sound("4"));
    await t.d.downloadForDrag(sound("4"));
    expect(t.native).toEqual(["6", "7", "4"]);
    t.emit("4", "done");
    expect(t.toasts).toEqual(["Ready — drag the sound into your DAW now."]);
    t.setReveal(false);
    await t.d.showFile("3");
    expect([t.d.isDownloaded("3"), t.errors]).toEqual([false, [FAILED, FILE_GONE]]);
  });
});

/** Answers every native download of a job with "done" after a tick, like the store. */
async function finishAll(t: Awaited<ReturnType<typeof setUp>>, until: () => boolean) {
  let sent = 0;
  for (let i = 0; i < 2000 && !until(); i++) {
    await flush();
    while (sent < t.native.length) t.emit(t.native[sent++], "done");
  }
}

describe("drags that wait for a download", () => {
  it("a drag of a sound already downloading on its own hears of its failure; a MIDI file dragged while it downloads is announced ready", async () => {
    const t = await setUp();
    await t.d.downloadSound(sound("4"), { auto: true });
    await t.d.downloadForDrag(sound("4"));
    expect(t.single).toEqual(["4"]);
    t.emit("4", "error", "The disk is full.");
    expect(t.errors).toEqual(["The disk is full."]);

    const port = downloadPortOver(t.d);
    const midi = { id: "m3", name: "Groove", packName: "Pack" } as MidiFile;
    port.downloadMidi(midi, { auto: true });
    await flush();
    port.downloadMidi(midi, { forDrag: true });
    t.emit("m3", "done");
    expect(t.toasts).toEqual(["Ready — drag the MIDI file into your DAW now."]);
  });
});

describe("bulk jobs", () => {
  it("takes only chosen sounds not yet here, within the limit of 20", async () => {
    const t = await setUp({ downloads: ["1", "2", "3", "4", "5", "6"] });
    const chosen = Array.from({ length: 25 }, (_, i) => sound(String(i + 1)));
    expect(t.d.downloadChosen(chosen)).toBe(true);
    expect(t.store.jobs()[0]).toMatchObject({ kind: "sounds", label: "19 chosen sounds", total: 19, status: "running" });
    const none = await setUp();
    expect(none.d.downloadChosen(chosen)).toBe(false);
    expect(none.toasts).toEqual(["Download up to 20 sounds at a time — choose fewer."]);
    expect(t.d.downloadChosen(chosen.slice(0, 6))).toBe(false);
    expect(t.toasts).toEqual(["These sounds are already downloaded."]);
  });

  it("asks for links in batches of 500, keeps at most 150 in flight, and ends done with every sound recorded once", async () => {
    const t = await setUp();
    const ids = Array.from({ length: 1200 }, (_, i) => sound(String(i + 1)));
    t.d.downloadPack("Big pack", ids);
    await flush();
    await flush();
    expect(t.native.length).toBe(150);
    await finishAll(t, () => t.store.jobs()[0].status === "done");
    expect(t.linkCalls.map((c) => c.length)).toEqual([500, 500, 200]);
    expect(t.store.jobs()[0].status).toBe("done");
    expect(t.d.progressOf(t.store.jobs()[0].id)).toMatchObject({ done: 1200, failed: 0 });
    expect(new Set(t.native).size).toBe(t.native.length);
    expect(t.store.library().length).toBe(1200);
  });

  it("a catalog page failing half way stops the job with its message; pausing cancels the native queue; resuming counts what arrived", async () => {
    let failSecond = true;
    const t = await setUp({
      links: async (ids) => {
        if (ids[0] === "501" && failSecond) throw new Error("The catalog is busy.");
        return ids.map(link);
      },
    });
    t.d.downloadPack("P", Array.from({ length: 600 }, (_, i) => sound(String(i + 1))));
    await finishAll(t, () => t.store.jobs()[0].status === "paused");
    const job = t.store.jobs()[0];
    expect(t.d.display(job)).toBe("error");
    expect(t.d.progressOf(job.id)).toMatchObject({ error: "The catalog is busy.", done: 500 });

    failSecond = false;
    t.d.resume(job.id);
    await flush();
    await flush();
    expect(t.d.display(t.store.jobs()[0])).toBe("running");
    t.d.pause(job.id);
    expect(t.cancels()).toBe(1);
    t.d.resume(job.id);
    await finishAll(t, () => t.store.jobs()[0].status === "done");
    expect(t.d.progressOf(job.id)).toMatchObject({ done: 600, failed: 0 });
    expect(new Set(t.native).size).toBe(600);
  });

  it("a sync job pages the history to its end and keeps the summed total; an empty one is done at once", async () => {
    const pages: Record<number, { items: { id: string; size: number }[]; next: number | null }> = {
      0: { items: [{ id: "1", size: 1 }, { id: "2", size: 1 }], next: 2 },
      2: { items: [{ id: "3", size: 1 }], next: 3 },
      3: { items: [{ id: "4", size: 1 }, { id: "5", size: 1 }], next: null },
    };
    const totalsAtFirstLink: number[] = [];
    let t: Awaited<ReturnType<typeof setUp>>;
    t = await setUp({
      library: async (after) => pages[after],
      links: async (ids) => (totalsAtFirstLink.push(t.store.jobs()[0].total), ids.map((id) => ({ ...link(id), pack: "Dusty Keys", fileName: `Keys ${id}.WAV` }))),
    });
    expect(t.d.syncAll()).toBe(true);
    // One at a time: a second press while it runs starts nothing.
    expect(t.d.syncAll()).toBe(false);
    expect(t.d.syncing.value).toBe(true);
    await finishAll(t, () => t.store.jobs()[0].status === "done");
    expect(t.store.jobs()).toHaveLength(1);
    expect(t.store.jobs()[0]).toMatchObject({ label: "Sync all to this computer", total: 5, status: "done" });
    // The total was known before the first sound was asked for.
    expect(totalsAtFirstLink[0]).toBe(5);
    // The sounds it brought are recorded, not only their ids.
    expect(t.store.slices.library.value.map((s) => [s.id, s.name, s.packName, s.format]).sort()).toEqual(
      ["1", "2", "3", "4", "5"].map((id) => [id, `Keys ${id}`, "Dusty Keys", "wav"]),
    );
    expect(t.d.syncing.value).toBe(false);

    const empty = await setUp();
    empty.d.syncAll();
    await finishAll(empty, () => empty.store.jobs()[0].status === "done");
    expect(empty.store.jobs()[0]).toMatchObject({ total: 0, status: "done" });
  });

  it("a paused job keeps how far it came, so a reopened window shows its real progress", async () => {
    const t = await setUp();
    t.d.downloadChosen(Array.from({ length: 10 }, (_, i) => sound(String(i + 1))));
    for (let i = 0; i < 50 && t.native.length < 10; i++) await flush();
    for (const id of ["1", "2", "3", "4"]) t.emit(id, "done");
    const id = t.store.jobs()[0].id;
    t.d.pause(id);
    const stored = t.store.jobs()[0];
    expect(stored).toMatchObject({ status: "paused", done: 4, total: 10 });
    // Read back as a new window reads it: no live figures, the stored count.
    const reread = readJob(JSON.parse(JSON.stringify(stored)))!;
    expect(jobDoneCount(reread, undefined)).toBe(4);
    expect(jobDoneCount({ ...reread, status: "done", done: 12 }, undefined)).toBe(12);
    expect(jobDoneCount(reread, { done: 7 })).toBe(7);
  });

  it("downloads lost on their way stop the job with their reason; Resume fetches only the missing ones", async () => {
    const t = await setUp();
    t.d.downloadPack("P", [sound("1"), sound("2"), sound("3"), sound("4")]);
    await flush();
    await flush();
    t.emit("1", "done");
    t.emit("2", "done");
    t.emit("3", "error", "Could not connect to the server");
    t.emit("4", "error", "Could not connect to the server");
    for (let i = 0; i < 200 && t.store.jobs()[0].status !== "paused"; i++) await flush();
    const job = t.store.jobs()[0];
    expect(t.d.display(job)).toBe("error");
    expect(t.d.progressOf(job.id)).toMatchObject({ done: 2, failed: 2, error: lostMessage(2, "Could not connect to the server") });
    expect(lostMessage(2, "Could not connect. Check your internet connection.")).toBe(
      "2 sounds could not be downloaded: Could not connect. Check your internet connection. Then choose Resume.",
    );
    expect(lostMessage(1, "")).toBe("1 sound could not be downloaded. Check your connection, then choose Resume.");

    t.native.length = 0;
    t.d.resume(job.id);
    await finishAll(t, () => t.store.jobs()[0].status === "done");
    expect(t.native.sort()).toEqual(["3", "4"]);
    expect(t.d.progressOf(job.id)).toMatchObject({ done: 4, failed: 0, error: "" });
    expect(t.store.library().length).toBe(4);
  });

  it("ids the catalog has no link for count as failed instead of holding the job; cancel forgets it", async () => {
    const t = await setUp({ links: async (ids) => ids.slice(1).map(link) });
    t.d.downloadChosen([sound("1"), sound("2"), sound("3")]);
    await finishAll(t, () => t.store.jobs()[0].status === "done");
    const job = t.store.jobs()[0];
    expect(t.d.progressOf(job.id)).toMatchObject({ done: 2, failed: 1 });
    t.d.cancel(job.id);
    expect([t.store.jobs(), t.d.progressOf(job.id)]).toEqual([[], undefined]);
  });
});
