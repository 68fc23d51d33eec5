import { describe, expect, it } from "vitest";
import { signal } from "@preact/signals-core";
import { createPlayer, MANY_WAITING, NONE_DOWNLOADED, PREVIEW_FAILED } from "../../src/features/player/player";
import { normaliseSample, type Sample } from "../../src/catalog/records";
import { defaultPrefs, type Prefs } from "../../src/userdata/document";
import type { ListSound } from "../../src/bridge/place";
import type { PlayStatus, PreviewState, RenderResult } from "../../src/bridge/client";
import { defaultEdit } from "../../src/features/player/editRules";

const sample = (id: number, extra: Record<string, unknown> = {}): Sample =>
  normaliseSample({ id, name: `Sound ${id}`, packId: 7, packName: "Pack", type: "loop", bpm: 90, key: "Am", duration: 4, category: "Drums", ...extra })!;

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A player over a fake native side that answers "missing" for what it has not cached. */
function setup(opts: { prefs?: Partial<Prefs>; downloaded?: string[]; cached?: string[] } = {}) {
  const calls: { name: string; args: unknown[] }[] = [];
  const listeners = new Map<string, (payload: any) => void>();
  const cached = new Set(opts.cached ?? []);
  const downloaded = new Set(opts.downloaded ?? []);
  const downloading = new Set<string>();
  const links = new Map<string, ReturnType<typeof deferred<string>>>();
  const errors: unknown[] = [];
  const toasts: string[] = [];
  let renderAnswer: RenderResult = { ok: true, path: "/lib/Edited/a.wav", name: "a.wav" };
  /** While set, renders wait for it: a copy being made. */
  let renderGate: Promise<void> | null = null;
  /** The downloads' set of ids here, published as the downloads publish it. */
  const here = signal<ReadonlySet<string>>(new Set(downloaded));
  const log = (name: string, ...args: unknown[]) => calls.push({ name, args });
  const answer = (id: string, link?: string): PlayStatus => (cached.has(id) || downloaded.has(id) ? "playing" : link ? "loading" : "missing");
  const bridge = {
    play: async (id: string, link?: string) => (log("play", id, link), answer(id, link)),
    seek: async (id: string, at: number, link?: string) => (log("seek", id, at, link), answer(id, link)),
    stop: async () => void log("stop"),
    setPlayOptions: async (o: unknown) => void log("setPlayOptions", o),
    getHostInfo: async () => ({ valid: false, playing: false, bpm: 0, standalone: true }),
    subscribe: (event: string, fn: (p: any) => void) => (listeners.set(event, fn), () => listeners.delete(event)),
    startDrag: async (id: string) => (log("startDrag", id), downloaded.has(id)),
    startDragMany: async (ids: string[]) => (log("startDragMany", ids), true),
    dragFile: async (path: string) => (log("dragFile", path), true),
    renderSound: async (id: string, o: Record<string, unknown>, label: string) => {
      log("renderSound", id, o, label);
      const result = renderAnswer;
      await renderGate;
      return result;
    },
    getVolume: async () => 0.5,
    setVolume: async (v: number) => void log("setVolume", v),
  };
  const catalog = {
    previewUrl: (id: string) => {
      log("previewUrl", id);
      const d = deferred<string>();
      links.set(id, d);
      return d.promise;
    },
    similar: async (id: string) => (log("similar", id), { samples: [] as Sample[], ready: false }),
    samples: async (params: unknown) => (log("samples", params), { samples: [sample(1), sample(2), sample(3)], hasMore: false, didYouMean: null }),
  };
  const model = {
    nowPlaying: signal<ListSound | null>(null),
    soundingId: signal<string | null>(null),
    selected: signal<ListSound | null>(null),
    chosen: signal<ReadonlySet<string>>(new Set()),
    showToast: (m: string) => toasts.push(m),
    showError: (e: unknown) => errors.push(e),
  };
  const base = defaultPrefs();
  const prefs = signal<Prefs>({ ...base, ...opts.prefs, play: { ...base.play, ...(opts.prefs?.play ?? {}) } });
  const recent: string[] = [];
  const player = createPlayer({
    bridge: bridge as any,
    catalog: catalog as any,
    model: model as any,
    prefs,
    downloads: { downloaded: here, isDownloaded: (id) => downloaded.has(id), isDownloading: (id) => downloading.has(id), download: (s) => (log("download", s.id), downloading.add(s.id)),
      downloadForDrag: (s) => log("downloadForDrag", s.id),
    },
    addRecent: (s) => recent.push(s.id),
    setInterval: () => 0,
    clearInterval: () => undefined,
  });
  player.start();
  const named = (name: string) => calls.filter((c) => c.name === name).map((c) => c.args);
  const emit = (event: string, payload?: unknown) => listeners.get(event)?.(payload);
  const state = (s: Partial<PreviewState>) => emit("previewState", { id: "", playing: false, loading: false, position: 0, length: 0, bpm: 0, ...s });
  /** Renders started from now on wait until the returned function is called. */
  const holdRenders = () => {
    const gate = deferred<void>();
    renderGate = gate.promise;
    return () => ((renderGate = null), gate.resolve());
  };
  const finishDownload = (id: string) => {
    downloaded.add(id);
    here.value = new Set(downloaded);
  };
  const setPlay = (play: Partial<Prefs["play"]>) => (prefs.value = { ...prefs.value, play: { ...prefs.value.play, ...play } });
  return {
    player, calls, named, links, errors, toasts, model, prefs, recent, emit, state, downloaded, downloading,
    setRender: (r: RenderResult) => (renderAnswer = r), holdRenders, finishDownload, setPlay,
  };
}

describe("play", () => {
  it("a cached preview plays with one call and no link; the options go first", async () => {
    const t = setup({ cached: ["1"] });
    await flush(); // the first host reading
    await t.player.play(sample(1));
    expect(t.calls.map((c) => c.name)).toEqual(["setPlayOptions", "play"]);
    expect(t.named("play")).toEqual([["1", undefined]]);
    expect(t.model.nowPlaying.value?.id).toBe("1");
    expect(t.recent).toEqual(["1"]);
    expect(t.errors).toEqual([]);
  });

  it("an uncached preview asks for one link and plays again with it; seeking passes the fraction both times", async () => {
    const t = setup();
    const playing = t.player.seek(sample(2), 0.25);
    await flush();
    t.links.get("2")!.resolve("https://x.objects.test/2");
    await playing;
    expect(t.named("previewUrl")).toEqual([["2"]]);
    expect(t.named("seek")).toEqual([
      ["2", 0.25, undefined],
      ["2", 0.25, "https://x.objects.test/2"],
    ]);
    expect(t.model.selected.value?.id).toBe("2");
  });

  it("a newer request drops the older one's link: sound A never starts after B", async () => {
    const t = setup({ cached: ["2"] });
    const a = t.player.play(sample(1));
    await flush();
    await t.player.play(sample(2));
    t.links.get("1")!.resolve("https://x.objects.test/1");
    await a;
    expect(t.named("play")).toEqual([
      ["1", undefined],
      ["2", undefined],
    ]);
    expect(t.errors).toEqual([]);
  });

  it("a stop made while the link is fetched also drops it", async () => {
    const t = setup();
    const a = t.player.play(sample(1));
    await flush();
    await t.player.stop();
    t.links.get("1")!.resolve("https://x.objects.test/1");
    await a;
    expect(t.named("play")).toHaveLength(1);
  });

  it("a preview that stays missing, a preview error event and a failed link show the message", async () => {
    const t = setup();
    const failing = t.player.play(sample(1));
    await flush();
    t.links.get("1")!.resolve("");
    await failing; // the fake answers "missing" to an empty link
    expect(t.errors).toEqual([PREVIEW_FAILED]);
    t.emit("previewError");
    expect(t.errors).toEqual([PREVIEW_FAILED, PREVIEW_FAILED]);
  });

  it("toggle stops the preview's sound while it plays or loads and plays any other", async () => {
    const t = setup({ cached: ["1", "2"] });
    await t.player.toggle(sample(1));
    t.state({ id: "1", loading: true });
    await t.player.toggle(sample(1));
    expect(t.named("stop")).toHaveLength(1);
    t.state({ id: "1", playing: true });
    await t.player.toggle(sample(2));
    expect(t.named("play").map((a) => a[0])).toEqual(["1", "2"]);
  });

  it("the sound heard follows the preview: a one-shot that played out is no longer sounding, and a click plays it again", async () => {
    const t = setup({ cached: ["1"] });
    await t.player.activate(sample(1));
    t.state({ id: "1", loading: true });
    expect(t.model.soundingId.value).toBe("1");
    t.state({ id: "1", playing: true, position: 0.5, length: 1 });
    t.state({ id: "1", playing: false, position: 1, length: 1 });
    expect([t.model.soundingId.value, t.model.nowPlaying.value?.id]).toEqual([null, "1"]);
    await t.player.activate(sample(1));
    expect(t.named("play").map((a) => a[0])).toEqual(["1", "1"]);
  });
});

describe("previous, next and autoplay", () => {
  const list = [sample(1), sample(2), sample(3)];

  it("next and previous walk the list from the current sound and select the target", async () => {
    const t = setup({ cached: ["1", "2", "3"] });
    await t.player.activate(list[1], list);
    t.state({ id: "2", playing: true, length: 4 });
    t.player.next();
    t.player.next();
    t.player.next();
    await flush();
    expect(t.named("play").map((a) => a[0])).toEqual(["2", "3", "3", "3"]);
    expect(t.model.selected.value?.id).toBe("3");
    t.player.previous();
    await flush();
    expect(t.named("play").at(-1)![0]).toBe("2");
  });

  it("plays the next sound when one plays out, but not after the user stopped it", async () => {
    const t = setup({ cached: ["1", "2", "3"], prefs: { autoplay: true } });
    await t.player.activate(list[0], list);
    t.state({ id: "1", playing: true, position: 3.8, length: 4 });
    t.state({ id: "1" });
    await flush();
    expect(t.named("play").map((a) => a[0])).toEqual(["1", "2"]);

    t.state({ id: "2", playing: true, position: 3.9, length: 4 });
    await t.player.stop();
    t.state({ id: "2" });
    await flush();
    expect(t.named("play").map((a) => a[0])).toEqual(["1", "2"]);
  });

  it("sends the options again when the play preferences change while a sound is playing", async () => {
    const t = setup({ cached: ["1"] });
    t.prefs.value = { ...t.prefs.value, play: { ...t.prefs.value.play, pitch: 3 } };
    expect(t.named("setPlayOptions")).toHaveLength(0);
    await t.player.play(sample(1));
    t.prefs.value = { ...t.prefs.value, play: { ...t.prefs.value.play, key: "C", matchKey: true } };
    expect(t.named("setPlayOptions").at(-1)![0]).toMatchObject({ semitones: 3 });
  });
});

describe("drag out", () => {
  it("three chosen sounds, one downloaded: drags that one and counts the other two", async () => {
    const t = setup({ downloaded: ["2"] });
    const sounds = [sample(1), sample(2), sample(3)];
    t.player.setList(sounds);
    t.model.chosen.value = new Set(["1", "2", "3"]);
    await t.player.dragOut(sounds[0]);
    expect(t.named("startDragMany")).toEqual([[["2"]]]);
    expect(t.toasts).toEqual([MANY_WAITING(2)]);
    expect(MANY_WAITING(2)).toBe("2 of these aren't downloaded yet — download them, then drag again.");
  });

  it("a downloaded loop heard at another tempo is rendered first, then the copy is dragged without rendering again", async () => {
    const t = setup({ downloaded: ["1"], prefs: { play: { sync: true, bpm: 120, key: "", matchKey: false, pitch: 0, loop: false } } });
    const s = sample(1, { name: "Funk" });
    await t.player.dragOut(s);
    expect(t.named("renderSound")).toEqual([["1", { soundBpm: 90, targetBpm: 120, semitones: 0 }, "120 BPM"]]);
    expect(t.toasts).toEqual(["Making a 120 BPM copy of “Funk”…", "Ready — drag “Funk” again to drop the 120 BPM copy."]);
    expect(t.named("dragFile")).toEqual([]);
    await t.player.dragOut(s);
    expect(t.named("dragFile")).toEqual([["/lib/Edited/a.wav"]]);
    expect(t.named("renderSound")).toHaveLength(1);
    expect(t.named("startDrag")).toEqual([]);
  });

  it("a downloaded sound the options leave alone is dragged as it is; a failed render shows why", async () => {
    const t = setup({ downloaded: ["1", "2"] });
    await t.player.dragOut(sample(1));
    expect(t.named("startDrag")).toEqual([["1"]]);
    t.prefs.value = { ...t.prefs.value, play: { ...t.prefs.value.play, pitch: 2 } };
    t.setRender({ ok: false, error: "download_first" });
    await t.player.dragOut(sample(2));
    t.setRender({ ok: false, error: "Disk full" });
    await t.player.dragOut(sample(2));
    expect(t.errors).toEqual(["Download the sound first.", "Disk full"]);
    expect(t.named("renderSound")[0][2]).toBe("Bm");
  });

  it("a drag of a sound not downloaded, or still downloading, hands it to the downloads to wait for", async () => {
    const t = setup();
    t.downloading.add("5");
    await t.player.dragOut(sample(4, { name: "Pad" }));
    await t.player.dragOut(sample(5, { name: "Hat" }));
    expect(t.named("downloadForDrag")).toEqual([["4"], ["5"]]);
    expect(t.named("download")).toEqual([]);
    expect(t.toasts).toEqual(["Getting “Pad” ready — drag it again in a moment.", "Getting “Hat” ready — drag it again in a moment."]);
  });

  it("the selection bar's Drag takes the downloaded ones, or asks for downloads first", async () => {
    const t = setup({ downloaded: ["3"] });
    await t.player.dragChosen([sample(1), sample(2)]);
    expect(t.toasts).toEqual([NONE_DOWNLOADED]);
    await t.player.dragChosen([sample(1), sample(3)]);
    expect(t.named("startDragMany")).toEqual([[["3"]]]);
  });
});

describe("copies made ahead of the drag", () => {
  const SYNC_120 = { prefs: { play: { sync: true, bpm: 120, key: "", matchKey: false, pitch: 0, loop: false } } };
  const copy = (path: string): RenderResult => ({ ok: true, path, name: path.split("/").pop()! });

  it("a Sync preview of a downloaded loop makes its copy after the play call, and the first drag drops it without a word", async () => {
    const t = setup({ downloaded: ["1"], ...SYNC_120 });
    const s = sample(1, { name: "Funk" });
    await flush(); // the first host reading
    await t.player.play(s);
    await flush();
    expect(t.calls.map((c) => c.name)).toEqual(["setPlayOptions", "play", "renderSound"]);
    expect(t.named("renderSound")).toEqual([["1", { soundBpm: 90, targetBpm: 120, semitones: 0 }, "120 BPM"]]);
    expect(await t.player.dragOut(s)).toBe(true);
    expect(t.named("dragFile")).toEqual([["/lib/Edited/a.wav"]]);
    expect(t.named("renderSound")).toHaveLength(1);
    expect([t.toasts, t.errors, t.named("startDrag")]).toEqual([[], [], []]);
  });

  it("selecting a downloaded sound makes its copy; a row click that plays and selects makes it once", async () => {
    const t = setup({ downloaded: ["1", "2"], cached: ["1"], prefs: { play: { sync: false, bpm: 120, key: "", matchKey: false, pitch: -2, loop: false } } });
    await t.player.activate(sample(1));
    t.player.select(sample(2));
    await flush();
    expect(t.named("renderSound").map((a) => [a[0], a[2]])).toEqual([
      ["1", "Gm"],
      ["2", "Gm"],
    ]);
    await t.player.dragOut(sample(2));
    expect(t.named("dragFile")).toHaveLength(1);
    expect(t.named("renderSound")).toHaveLength(2);
  });

  it("a drag while the copy is being made says so and shares that render; the next drag drops it", async () => {
    const t = setup({ downloaded: ["1"], ...SYNC_120 });
    const s = sample(1, { name: "Funk" });
    const release = t.holdRenders();
    await t.player.play(s);
    const drag = t.player.dragOut(s);
    await flush();
    expect(t.toasts).toEqual(["Making a 120 BPM copy of “Funk”…"]);
    release();
    expect(await drag).toBe(false);
    expect(t.toasts).toEqual(["Making a 120 BPM copy of “Funk”…", "Ready — drag “Funk” again to drop the 120 BPM copy."]);
    expect(t.named("dragFile")).toEqual([]);
    expect(await t.player.dragOut(s)).toBe(true);
    expect(t.named("dragFile")).toEqual([["/lib/Edited/a.wav"]]);
    expect(t.named("renderSound")).toHaveLength(1);
  });

  it("changed options make a new copy at the next preview, and the copy for earlier options is kept", async () => {
    const t = setup({ downloaded: ["1"], ...SYNC_120 });
    const s = sample(1);
    await t.player.play(s);
    await flush();
    t.setRender(copy("/lib/Edited/b.wav"));
    t.setPlay({ bpm: 100 });
    await flush();
    expect(t.named("renderSound")).toHaveLength(1);
    await t.player.play(s);
    await flush();
    expect(t.named("renderSound").map((a) => a[1])).toEqual([
      { soundBpm: 90, targetBpm: 120, semitones: 0 },
      { soundBpm: 90, targetBpm: 100, semitones: 0 },
    ]);
    await t.player.dragOut(s);
    t.setPlay({ bpm: 120 });
    await t.player.play(s);
    await t.player.dragOut(s);
    expect(t.named("dragFile")).toEqual([["/lib/Edited/b.wav"], ["/lib/Edited/a.wav"]]);
    expect(t.named("renderSound")).toHaveLength(2);
    expect(t.toasts).toEqual([]);
  });

  it("makes nothing for a sound not downloaded until the previewed sound's download finishes, nor for sounds the options leave alone", async () => {
    const t = setup({ downloaded: ["3"], cached: ["1", "2", "3", "4"], ...SYNC_120 });
    await t.player.activate(sample(1));
    t.player.select(sample(2));
    await t.player.activate(sample(4, { type: "oneshot", bpm: null }));
    t.finishDownload("4"); // the options change nothing in a one-shot
    await t.player.play(sample(2));
    t.finishDownload("1"); // not the previewed sound
    await flush();
    expect(t.named("renderSound")).toEqual([]);
    t.finishDownload("2");
    await flush();
    expect(t.named("renderSound").map((a) => a[0])).toEqual(["2"]);
    expect(t.named("download")).toEqual([]);
  });

  it("a copy that could not be made ahead is silent; the drag makes it again and shows why it failed", async () => {
    const t = setup({ downloaded: ["1"], ...SYNC_120 });
    const s = sample(1, { name: "Funk" });
    t.setRender({ ok: false, error: "Disk full" });
    await t.player.play(s);
    await flush();
    expect([t.errors, t.toasts]).toEqual([[], []]);
    await t.player.dragOut(s);
    expect(t.named("renderSound")).toHaveLength(2);
    expect(t.errors).toEqual(["Disk full"]);
    expect(t.toasts).toEqual(["Making a 120 BPM copy of “Funk”…"]);
  });
});

describe("similar sounds and edited copies", () => {
  it("falls back to a search of the same type and category, drops the sound itself and remembers", async () => {
    const t = setup();
    const found = await t.player.similar(sample(2));
    expect(found.map((s) => s.id)).toEqual(["1", "3"]);
    expect(t.named("samples")).toEqual([[[["type", "loop"], ["category", "Drums"], ["limit", 13]]]]);
    await t.player.similar(sample(2));
    expect(t.named("similar")).toHaveLength(1);
    await t.player.similar(sample(9, { category: "", type: "oneshot" }));
    expect(t.named("samples")[1][0]).toEqual([["type", "oneshot"], ["packId", 7], ["limit", 13]]);
  });

  it("saves an edited copy and maps render failures to the user's words", async () => {
    const t = setup({ downloaded: ["1"] });
    const s = sample(1);
    expect(await t.player.saveEdited(s, { ...defaultEdit(s), reverse: true })).toEqual({ ok: true, path: "/lib/Edited/a.wav" });
    expect(t.named("renderSound")[0][2]).toBe("rev");
    t.setRender({ ok: false, error: "bad_request" });
    expect(await t.player.saveEdited(s, defaultEdit(s))).toEqual({ ok: false, message: "Something went wrong. Please try again." });
    t.setRender({ ok: false, error: "download_first" });
    expect(await t.player.saveEdited(s, defaultEdit(s))).toEqual({ ok: false, message: "Download this sound first — edits start from the full-quality original." });
  });
});
