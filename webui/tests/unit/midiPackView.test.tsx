// @vitest-environment happy-dom
// The MIDI pack page over a fake catalog and native side.
import { afterEach, describe, expect, it, vi } from "vitest";
import "@preact/signals";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { createMainModel } from "../../src/model/mainModel";
import { createUserDataStore } from "../../src/userdata/store";
import { MainContext, type MainServices } from "../../src/shared/main";
import { createDownloads } from "../../src/model/downloads";
import { MidiPackView } from "../../src/features/midi/MidiPackView";
import { normaliseMidiFile, normalisePack } from "../../src/catalog/records";

afterEach(cleanup);

const midi = (id: number, name: string, folder: string, extra: Record<string, unknown> = {}) =>
  normaliseMidiFile({ id, name, folder, packName: "Keys Pack", bars: 4, bpm: 90, key: "Am", lowNote: 57, highNote: 69, shape: "", ...extra })!;

async function openPage(over: { files?: () => Promise<unknown>; downloads?: string[] } = {}) {
  const model = createMainModel({ account: "a@b.c", place: null, writePlace: () => {}, keyTarget: window });
  model.open({ kind: "midiPack", packId: 7 });
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a@b.c" });
  await store.ready;
  store.setPrefs({ autoDownload: false });
  const files = [midi(1, "Chords One", "MIDI/Chords"), midi(2, "Bass Two", "MIDI/Bass", { bpm: null, key: null, bars: 0 }), midi(3, "Chords Three", "MIDI/Chords")];
  const catalog = {
    pack: async () => ({ pack: normalisePack({ id: 7, name: "Keys Pack", sampleCount: 12, midiCount: 3 })!, samples: [] }),
    midiFiles: vi.fn(over.files ?? (async () => files)),
    midiNotes: async () => ({ ppq: 96, bpm: null, notes: [[0, 96, 60, 100]] }),
    coverUrl: () => "",
  };
  const bridge = {
    getDownloads: async () => over.downloads ?? [],
    subscribe: () => () => undefined,
    getHostInfo: async () => ({ valid: true, playing: false, bpm: 120, standalone: true }),
    playMidi: vi.fn(async () => true),
    stopMidi: vi.fn(async () => undefined),
    getMidiState: async () => ({ playing: true, beat: 1, lengthBeats: 16, bpm: 95.26 }),
    reveal: vi.fn(async () => false),
  };
  const downloads = createDownloads({ bridge: bridge as never, catalog: catalog as never, store, toast: model.showToast, showError: model.showError, now: Date.now });
  await downloads.start();
  const services = { model, store, bridge, catalog, downloads, account: { email: "a@b.c" }, now: Date.now, platformText: "" } as unknown as MainServices;
  render(
    <MainContext.Provider value={services}>
      <MidiPackView />
    </MainContext.Provider>,
  );
  return { model, bridge, catalog };
}

describe("MIDI pack page", () => {
  it("shows the header, folder tabs and the rows, and filters by tab and search", async () => {
    const { model } = await openPage();
    await screen.findByText("3 MIDI files");
    expect(screen.getByRole("button", { name: "12 sounds" })).toBeTruthy();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["All 3", "Bass 1", "Chords 2"]);
    fireEvent.click(screen.getByRole("tab", { name: "Bass 1" }));
    await screen.findByText("1 MIDI file");
    expect(screen.getByRole("button", { name: "Download Bass Two" })).toBeTruthy();
    expect(document.querySelector(".midi-row")!.textContent).toContain("—");
    fireEvent.click(screen.getByRole("tab", { name: "All 3" }));
    model.catalogQuery.value = "nothing like it";
    await screen.findByText("No MIDI files match your search.");
    // The roll panel names the first listed file with its facts.
    model.catalogQuery.value = "";
    await screen.findByText("90 BPM · Am · 4 bars · A3–A4");
    expect(screen.getByText("Play the MIDI file to see its notes")).toBeTruthy();
  });

  it("shows the playing tempo when it differs from the file's, and stops MIDI when the page goes", async () => {
    const { bridge } = await openPage();
    await screen.findByText("3 MIDI files");
    fireEvent.click(screen.getByText("Chords Three"));
    await waitFor(() => expect(bridge.playMidi).toHaveBeenCalledTimes(1));
    await screen.findByText("95.3 BPM (file 90) · Am · 4 bars · A3–A4", undefined, { timeout: 2000 });
    cleanup();
    await waitFor(() => expect(bridge.stopMidi).toHaveBeenCalled());
  });

  it("offers Try again when the files cannot be loaded, and says when a file is gone from the folder", async () => {
    let fail = true;
    const files = [midi(4, "Gone", "")];
    const { catalog } = await openPage({ files: async () => (fail ? Promise.reject(new Error("Busy, try later.")) : files), downloads: ["m4"] });
    await screen.findByText("Busy, try later.");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    fireEvent.click(await screen.findByRole("button", { name: "Show Gone in folder" }));
    await screen.findByRole("button", { name: "Download Gone" });
    expect(catalog.midiFiles).toHaveBeenCalledTimes(2);
    expect(screen.queryAllByRole("tab")).toEqual([]);
  });
});
