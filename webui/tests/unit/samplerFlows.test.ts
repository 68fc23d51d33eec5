// The sampler and the window's downloads controller together, over a fake native side that
// answers as the plug-in does and sends "downloadState" events on request.
import { describe, expect, it, vi } from "vitest";
import { createUserDataStore } from "../../src/userdata/store";
import { normaliseSample, type Sample } from "../../src/catalog/records";
import { downloadPortOver } from "../../src/shared/downloads";
import { createDownloads, FAILED as FAILED_MESSAGE, NOT_STARTED as NOT_STARTED_MESSAGE } from "../../src/model/downloads";
import { createSampler, CURRENT_KIT_ID, DOWNLOAD_KIT_FIRST_TOAST, PADS_NEED_DOWNLOAD } from "../../src/features/instrument/sampler";
import type { DownloadState } from "../../src/bridge/client";

const sound = (id: string): Sample => normaliseSample({ id, name: `Sound ${id}`, packName: "Pack", format: "wav" })!;
const flush = () => new Promise((r) => setTimeout(r, 0));

async function setUp(init: { library?: string[]; listed?: string[]; userData?: string; downloadAnswer?: boolean } = {}) {
  const library = new Set(init.library ?? []);
  const calls: [string, ...unknown[]][] = [];
  let onDownload: ((s: DownloadState) => void) | null = null;
  // Id 99 stands for a file the sampler cannot decode.
  const answer = (id: string) => (id === "99" ? "error" : id === "" || library.has(id) ? "ok" : "missing");
  const bridge = {
    setKeyboardSound: async (id: string) => (calls.push(["setKeyboardSound", id]), answer(id)),
    setPad: async (i: number, id: string) => (calls.push(["setPad", i, id]), answer(id)),
    setSamplerMode: async (m: string) => void calls.push(["setSamplerMode", m]),
    getSamplerState: async () => ({ mode: "kit" as const, keys: true, pads: [] }),
    startDragMany: async (ids: string[]) => (calls.push(["startDragMany", ids]), true),
    download: async (id: string, url: string) => (calls.push(["download", id, url]), init.downloadAnswer ?? true),
    getDownloads: async () => [...(init.listed ?? library)],
    subscribe: (_e: string, fn: (s: DownloadState) => void) => ((onDownload = fn), () => undefined),
  };
  const catalog = {
    download: async (id: string) => (calls.push(["link", id]), { url: `https://x.objects.test/${id}`, fileName: "", folder: "" }),
    midiDownload: async () => ({ url: "", pack: "", fileName: "", folder: "" }),
  };
  const model = { showError: vi.fn(), showToast: vi.fn() };
  const store = createUserDataStore({ bridge: { loadUserData: async () => init.userData ?? "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a@b.c" });
  const controller = createDownloads({ bridge: bridge as never, catalog: catalog as never, store, toast: model.showToast, showError: model.showError, now: Date.now });
  await controller.start();
  const downloads = downloadPortOver(controller);
  const sampler = createSampler({ bridge: bridge as never, store, model, downloads });
  await sampler.start();
  const finish = async (id: string, status: DownloadState["status"] = "done", message = "") => {
    if (status === "done") library.add(id);
    onDownload!({ id, status, progress: 1, message });
    await flush();
  };
  return { sampler, store, model, calls, finish, downloads };
}

describe("loading sounds onto the sampler", () => {
  it("\"Add to the kit\" from a menu says where the sound went, that it is downloading, and why it failed", async () => {
    const { sampler, model, finish } = await setUp({ library: ["7"] });
    const toasts = () => model.showToast.mock.calls.map((c) => c[0]);
    await sampler.addToKit(sound("7"));
    await sampler.addToKit(sound("9"));
    expect(toasts()).toEqual(["Added to pad 1 — open Keys & Kit to play it", "Downloading “Sound 9”…"]);
    await finish("9");
    await flush();
    expect(toasts().at(-1)).toBe("Added to pad 2 — open Keys & Kit to play it");
    await sampler.addToKit(sound("99"));
    expect(model.showError).toHaveBeenLastCalledWith("“Sound 99” could not be loaded.");
    await sampler.addToKit(sound("5"));
    await finish("5", "error", "The disk is full.");
    expect(model.showError).toHaveBeenLastCalledWith("The disk is full.");
    expect(sampler.pads.value.map((p) => p?.id ?? null).slice(0, 4)).toEqual(["7", "9", null, null]);
  });

  it("loads a downloaded sound for the keys and switches to keys", async () => {
    const { sampler, calls } = await setUp({ library: ["7"] });
    await sampler.loadForKeys(sound("7"));
    expect(calls).toEqual([["setKeyboardSound", "7"], ["setSamplerMode", "keys"]]);
    expect(sampler.keyboardSound.value?.id).toBe("7");
    expect(sampler.mode.value).toBe("keys");
  });

  it("downloads a missing sound for pad 5 and fills pad 5 when done, even if cleared meanwhile", async () => {
    const { sampler, calls, finish, store } = await setUp();
    await sampler.loadOnPad(4, sound("9"));
    await flush();
    expect(sampler.message.value).toBe("Downloading “Sound 9”…");
    expect(calls).toContainEqual(["download", "9", "https://x.objects.test/9"]);
    await sampler.clearPad(4);
    await finish("9");
    expect(sampler.pads.value[4]?.id).toBe("9");
    expect(calls.filter((c) => c[0] === "setPad").map((c) => c.slice(1))).toEqual([[4, "9"], [4, ""], [4, "9"]]);
    expect(store.slices.kits.value.find((k) => k.id === CURRENT_KIT_ID)?.pads[4]?.id).toBe("9");
    expect(store.library().map((s) => s.id)).toEqual(["9"]);
  });

  it.each([["error"], ["cancelled"]] as const)("drops the wish when the download ends with %s", async (status) => {
    const { sampler, calls, finish, model } = await setUp();
    await sampler.loadForKeys(sound("3"));
    await flush();
    await finish("3", status);
    // A later completion of the same id (a download started elsewhere) no longer loads it.
    await finish("3");
    expect(calls.filter((c) => c[0] === "setKeyboardSound")).toHaveLength(1);
    expect(sampler.keyboardSound.value).toBeNull();
    if (status === "error") expect(model.showError).toHaveBeenCalledWith(FAILED_MESSAGE);
  });

  it("downloads a sound again when the sampler cannot find a file the window thought downloaded", async () => {
    const { sampler, calls, finish } = await setUp({ listed: ["8"] });
    await flush();
    await sampler.loadOnPad(0, sound("8"));
    await flush();
    expect(calls).toContainEqual(["download", "8", "https://x.objects.test/8"]);
    await finish("8");
    expect(sampler.pads.value[0]?.id).toBe("8");
  });

  it("shows why a download could not start, and names a sound the sampler refused", async () => {
    const { sampler, model } = await setUp({ downloadAnswer: false });
    await sampler.loadOnPad(0, sound("4"));
    await flush();
    expect(model.showError).toHaveBeenCalledWith(NOT_STARTED_MESSAGE);
    await sampler.loadOnPad(0, sound("99"));
    expect(sampler.message.value).toBe("“Sound 99” could not be loaded.");
    expect(sampler.pads.value[0]).toBeNull();
  });
});

describe("kits", () => {
  const kitDoc = (pads: (string | null)[]) =>
    JSON.stringify({
      version: 3,
      last: "a@b.c",
      accounts: { "a@b.c": { version: 2, kits: [{ id: CURRENT_KIT_ID, name: "Current kit", pads: pads.map((id) => (id ? sound(id) : null)) }, { id: "k1", name: "Drums", pads: [sound("1"), null, sound("2")] }] } },
    });

  it("puts the current kit back on the pads at start, leaving the mode as the native side reports it", async () => {
    const { sampler, calls } = await setUp({ userData: kitDoc([null, "5", null, "6"]) });
    expect(calls).toEqual([["setPad", 1, "5"], ["setPad", 3, "6"]]);
    expect(sampler.mode.value).toBe("kit");
    expect(sampler.savedKits.value.map((k) => k.name)).toEqual(["Drums"]);
  });

  it("loads a saved kit pad by pad, says when some need downloading, and saves it as the current kit", async () => {
    const { sampler, calls, store } = await setUp({ library: ["1"], userData: kitDoc([]) });
    await sampler.loadKit(store.kits().find((k) => k.id === "k1")!);
    const setPads = calls.filter((c) => c[0] === "setPad");
    expect(setPads).toHaveLength(16);
    expect(setPads.slice(0, 3).map((c) => c[2])).toEqual(["1", "", "2"]);
    expect(sampler.message.value).toBe(PADS_NEED_DOWNLOAD);
    expect(calls.at(-1)).toEqual(["setSamplerMode", "kit"]);
    expect(store.kits().find((k) => k.id === CURRENT_KIT_ID)?.pads.map((p) => p?.id ?? null).slice(0, 3)).toEqual(["1", null, "2"]);
  });

  it("drags only the downloaded pads, and asks for downloads when none is", async () => {
    const { sampler, calls, model, finish } = await setUp({ library: ["1"] });
    await sampler.loadOnPad(0, sound("1"));
    await sampler.loadOnPad(1, sound("1"));
    await sampler.loadOnPad(2, sound("2"));
    await flush();
    await sampler.dragKit();
    expect(calls.filter((c) => c[0] === "startDragMany")).toEqual([["startDragMany", ["1"]]]);
    await sampler.clearPad(0);
    await sampler.clearPad(1);
    await sampler.dragKit();
    expect(model.showToast).toHaveBeenCalledWith(DOWNLOAD_KIT_FIRST_TOAST);
    await finish("2");
    expect(sampler.pads.value[2]?.id).toBe("2");
  });
});
