import { describe, expect, it, vi } from "vitest";
import {
  createBridge,
  normaliseDownloadState,
  normaliseLibraryInfo,
  normalisePreviewState,
  normaliseRenderResult,
  normaliseSamplerState,
  type BridgePort,
} from "../../src/bridge/client";

function fakePort(answers: Record<string, unknown> = {}, routes: Record<string, [number, string]> = {}) {
  const calls: [string, unknown[]][] = [];
  const fetched: [string, RequestInit][] = [];
  const handlers = new Map<string, (p: unknown) => void>();
  const port: BridgePort = {
    call: async (name, ...args) => {
      calls.push([name, args]);
      return answers[name];
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    fetch: async (url, init) => {
      fetched.push([url, init]);
      const [status, body] = routes[url.split("?")[0]] ?? [404, ""];
      return new Response(status === 404 ? null : body, { status });
    },
    now: () => 1234,
  };
  return { port, calls, fetched, emit: (e: string, p: unknown) => handlers.get(e)?.(p), handlers };
}

describe("result normalisers", () => {
  it.each([
    [null, { id: "", playing: false, loading: false, position: 0, length: 0, bpm: 0 }],
    [
      { id: "7", playing: true, loading: "yes", position: -3, length: 2.5, bpm: Infinity },
      { id: "7", playing: true, loading: false, position: 0, length: 2.5, bpm: 0 },
    ],
  ])("preview state %j", (raw, expected) => expect(normalisePreviewState(raw)).toEqual(expected));

  it.each([
    [{ id: "5", status: "queued" }, { id: "5", status: "progress", progress: -1, message: "" }],
    [{ id: "5", status: "error", progress: 0, message: "Disk full" }, { id: "5", status: "error", progress: 0, message: "Disk full" }],
    [{ id: "5", status: "done", progress: "1" }, { id: "5", status: "done", progress: -1, message: "" }],
    [{ id: 5, status: "done" }, null],
    [["5"], null],
  ])("download state %j", (raw, expected) => expect(normaliseDownloadState(raw)).toEqual(expected));

  it("library info, sampler state and render result take their defaults", () => {
    expect(normaliseLibraryInfo({ path: "/x", isDefault: 0, freeBytes: "9", cacheBytes: 10 })).toEqual({
      path: "/x", defaultPath: "", isDefault: true, freeBytes: -1, cacheBytes: 10, downloaded: 0, queued: 0,
    });
    expect(normaliseLibraryInfo({ isDefault: false }).isDefault).toBe(false);
    expect(normaliseSamplerState({ mode: "kit", keys: 1, pads: [true, 1, "x"] })).toEqual({ mode: "kit", keys: false, pads: [true, false, false] });
    expect(normaliseSamplerState({ mode: "drums", pads: {} })).toEqual({ mode: "keys", keys: false, pads: [] });
    expect(normaliseRenderResult({ ok: true, path: "/a.wav", name: 3 })).toEqual({ ok: true, path: "/a.wav", name: "" });
    expect(normaliseRenderResult({ ok: "true", error: "download_first" })).toEqual({ ok: false, error: "download_first" });
    expect(normaliseRenderResult(undefined)).toEqual({ ok: false, error: "error" });
  });
});

describe("bridge operations", () => {
  it("sends arguments as the native side expects them", async () => {
    const { port, calls } = fakePort({ play: "loading", seek: "weird", getVolume: "loud", setToken: 1, download: true });
    const b = createBridge(port);
    expect(await b.play("42")).toBe("loading");
    await b.play("42", "https://x/p.ogg");
    expect(await b.seek("42", -0.2)).toBe("error");
    await b.seek("42", 0.5, "https://x/p.ogg");
    await b.setVolume(1.7);
    expect(await b.getVolume()).toBe(0.8);
    expect(await b.setToken("abc")).toBe(false);
    expect(await b.download("42", "https://x/f", "Pack", "f.wav")).toBe(true);
    await b.openUrl("https://x");
    await b.playNote(60, 3, true);
    expect(calls).toEqual([
      ["play", ["42"]],
      ["play", ["42", "https://x/p.ogg"]],
      ["seek", ["42", 0]],
      ["seek", ["42", 0.5, "https://x/p.ogg"]],
      ["setVolume", [1]],
      ["getVolume", []],
      ["setToken", ["abc"]],
      ["download", ["42", "https://x/f", "Pack", "f.wav", ""]],
      ["openUrl", ["https://x", ""]],
      ["playNote", [60, 1, true]],
    ]);
  });

  it("normalises list, count and folder results", async () => {
    const answers = {
      getVolume: 3,
      getDownloads: ["1", 2, "3"],
      cancelDownloads: "5",
      chooseLibraryFolder: { ok: true, cancelled: true },
      resetLibraryFolder: { ok: true, info: { path: "/lib", isDefault: true } },
      getAccount: { deviceId: "d", token: 7, os: "Linux" },
    };
    const b = createBridge(fakePort(answers).port);
    expect(await b.getVolume()).toBe(1);
    expect(await b.getDownloads()).toEqual(["1", "3"]);
    expect(await b.cancelDownloads()).toBe(0);
    expect(await b.chooseLibraryFolder()).toBeNull();
    expect((await b.resetLibraryFolder()).path).toBe("/lib");
    expect(await b.getAccount()).toEqual({ deviceId: "d", deviceName: "", token: "", appVersion: "", os: "Linux" });
    const chosen = createBridge(fakePort({ chooseLibraryFolder: { ok: false, info: { path: "/old" } } }).port);
    expect(await chosen.chooseLibraryFolder()).toMatchObject({ ok: false, info: { path: "/old" } });
  });

  it("reads the local-store routes", async () => {
    const { port, fetched } = fakePort({}, {
      "__tw/user-data": [200, '{"version":3}'],
      "__tw/ui-state": [200, ""],
      "__tw/cache/pack%3A12": [200, "[1]"],
      "__tw/cache/me": [500, "oops"],
    });
    const b = createBridge(port);
    expect(await b.loadUserData()).toBe('{"version":3}');
    expect(await b.getUiState()).toBe("");
    expect(await b.cacheGet("pack:12")).toBe("[1]");
    expect(await b.cacheGet("home")).toBeNull();
    await expect(b.cacheGet("me")).rejects.toThrow("Tallowmere could not read cache/me (500)");
    expect(fetched[0]).toEqual(["__tw/user-data?t=1234", { cache: "no-store" }]);
  });

  it("delivers normalised events and drops invalid download states", () => {
    const { port, emit, handlers } = fakePort();
    const b = createBridge(port);
    const seen: unknown[] = [];
    const off = b.subscribe("downloadState", (s) => seen.push(s));
    b.subscribe("previewError", (p) => seen.push(p));
    emit("downloadState", { status: "done" });
    emit("downloadState", { id: "9", status: "queued" });
    emit("previewError", { id: "9" });
    expect(seen).toEqual([{ id: "9", status: "progress", progress: -1, message: "" }, undefined]);
    off();
    expect(handlers.has("downloadState")).toBe(false);
  });
});

describe("native listener", () => {
  it("stops calling a handler even when the backend keeps it", async () => {
    const kept: ((p: unknown) => void)[] = [];
    vi.stubGlobal("window", {
      __JUCE__: {
        initialisationData: { __juce__functions: ["getAccount"] },
        backend: { addEventListener: (_: string, fn: (p: unknown) => void) => kept.push(fn), removeEventListener: () => {}, emitEvent: () => {} },
      },
    });
    const { listenNative, runsInsidePlugin } = await import("../../src/bridge/native");
    expect(runsInsidePlugin()).toBe(true);
    const got: unknown[] = [];
    const off = listenNative("previewState", (p) => got.push(p));
    kept[0]("a");
    off();
    kept[0]("b");
    expect(got).toEqual(["a"]);
    vi.unstubAllGlobals();
  });
});
