// The sampler as the page sees it: the mode, the keyboard sound, the current
// pads (kept as the kit "current-kit"), the saved kits and the page's one-line
// message. It lives as long as the main window, so a sound waiting for its
// download still lands on the keys or its pad after the page was left.
import { batch, computed, signal } from "@preact/signals-core";
import type { Bridge, SamplerMode } from "../../bridge/client";
import type { Sample } from "../../catalog/records";
import type { MainModel } from "../../model/mainModel";
import type { UserDataStore } from "../../userdata/store";
import type { Kit } from "../../userdata/document";
import type { DownloadPort } from "../../shared/downloads";
import { errorText, logLine } from "../../lib/values";
import { PAD_COUNT } from "./computerKeys";

export const CURRENT_KIT_ID = "current-kit";
export const CURRENT_KIT_NAME = "Current kit";
export const PADS_NEED_DOWNLOAD = "Some pads need their sound downloaded first.";
export const KIT_SAVED_TOAST = "Kit saved";
export const DOWNLOAD_KIT_FIRST_TOAST = "Download the kit's sounds first.";
export const downloadingMessage = (name: string) => `Downloading “${name}”…`;
export const notLoadedMessage = (name: string) => `“${name}” could not be loaded.`;
export const addedToPadToast = (pad: number) => `Added to pad ${pad} — open Keys & Kit to play it`;

export type Pads = readonly (Sample | null)[];
export type Target = "keys" | number;

export interface SamplerDeps {
  bridge: Pick<Bridge, "setKeyboardSound" | "setPad" | "setSamplerMode" | "getSamplerState" | "startDragMany">;
  store: Pick<UserDataStore, "ready" | "slices" | "saveKit" | "deleteKit" | "newId">;
  model: Pick<MainModel, "showError" | "showToast">;
  downloads: Pick<DownloadPort, "downloadSound" | "wish" | "downloaded" | "forget">;
}

const emptyPads = (): (Sample | null)[] => Array<Sample | null>(PAD_COUNT).fill(null);
export const loadedCount = (pads: Pads) => pads.filter((p) => p !== null).length;

export function createSampler(deps: SamplerDeps) {
  const { bridge, store, model, downloads } = deps;
  const mode = signal<SamplerMode>("keys");
  const keysLoaded = signal(false);
  const keyboardSound = signal<Sample | null>(null);
  const pads = signal<Pads>(emptyPads());
  const message = signal<string | null>(null);
  const savedKits = computed(() => store.slices.kits.value.filter((k) => k.id !== CURRENT_KIT_ID));

  const saveCurrent = () => store.saveKit({ id: CURRENT_KIT_ID, name: CURRENT_KIT_NAME, pads: [...pads.peek()] });
  const putOnPad = (index: number, sound: Sample | null) => {
    pads.value = pads.peek().map((p, i) => (i === index ? sound : p));
    saveCurrent();
  };

  async function setMode(next: SamplerMode): Promise<void> {
    mode.value = next;
    try {
      await bridge.setSamplerMode(next);
    } catch (e) {
      model.showError(e);
    }
  }

  /** Loads a sound for the keys or onto a pad; a sound not downloaded yet is downloaded and loaded then.
   *  `elsewhere`: asked from outside Keys & Kit, where its message line is not seen, so the toast
   *  and the banner say what happens. */
  async function load(target: Target, sound: Sample, elsewhere = false): Promise<void> {
    message.value = null;
    let answer;
    try {
      answer = target === "keys" ? await bridge.setKeyboardSound(sound.id) : await bridge.setPad(target, sound.id);
    } catch (e) {
      model.showError(e);
      return;
    }
    if (answer === "ok") {
      if (target !== "keys") {
        putOnPad(target, sound);
        if (elsewhere) model.showToast(addedToPadToast(target + 1));
        return;
      }
      batch(() => {
        keyboardSound.value = sound;
        keysLoaded.value = true;
        message.value = null;
      });
      await setMode("keys");
    } else if (answer === "missing") {
      downloads.wish(sound.id, () => void load(target, sound, elsewhere));
      message.value = downloadingMessage(sound.name);
      if (elsewhere) model.showToast(downloadingMessage(sound.name));
      // The native side no longer has it, whatever this window last heard.
      downloads.forget(sound.id);
      downloads.downloadSound(sound);
    } else {
      message.value = notLoadedMessage(sound.name);
      if (elsewhere) model.showError(notLoadedMessage(sound.name));
    }
  }

  async function clearPad(index: number): Promise<void> {
    try {
      await bridge.setPad(index, "");
    } catch (e) {
      model.showError(e);
    }
    putOnPad(index, null);
  }

  async function loadKit(kit: Kit): Promise<void> {
    pads.value = Array.from({ length: PAD_COUNT }, (_, i) => kit.pads[i] ?? null);
    saveCurrent();
    let missing = false;
    try {
      for (const [i, sound] of pads.peek().entries()) {
        const answer = await bridge.setPad(i, sound?.id ?? "");
        if (sound && answer !== "ok") missing = true;
      }
    } catch (e) {
      model.showError(e);
    }
    message.value = missing ? PADS_NEED_DOWNLOAD : null;
    await setMode("kit");
  }

  async function start(): Promise<void> {
    try {
      const state = await bridge.getSamplerState();
      batch(() => {
        mode.value = state.mode;
        keysLoaded.value = state.keys;
      });
    } catch (e) {
      logLine("getSamplerState failed", e);
    }
    await store.ready;
    const current = store.slices.kits.peek().find((k) => k.id === CURRENT_KIT_ID);
    if (!current) return;
    pads.value = Array.from({ length: PAD_COUNT }, (_, i) => current.pads[i] ?? null);
    try {
      for (const [i, sound] of pads.peek().entries()) if (sound) await bridge.setPad(i, sound.id);
    } catch (e) {
      model.showError(e);
    }
  }

  return {
    mode,
    keysLoaded,
    keyboardSound,
    pads,
    message,
    savedKits,
    start,
    setMode,
    loadForKeys: (sound: Sample) => load("keys", sound),
    loadOnPad: (index: number, sound: Sample) => load(index, sound),
    /** The sound menu's "Add to the kit": the first empty pad, else pad 1, told by a toast. */
    addToKit(sound: Sample): Promise<void> {
      const free = pads.peek().indexOf(null);
      return load(free < 0 ? 0 : free, sound, true);
    },
    clearPad,
    loadKit,
    saveKitAs(name: string): void {
      store.saveKit({ id: store.newId(), name: name.trim() || "My kit", pads: [...pads.peek()] });
      model.showToast(KIT_SAVED_TOAST);
    },
    deleteKit: (id: string) => store.deleteKit(id),
    /** Drags the loaded pads' downloaded sounds into the host. */
    async dragKit(): Promise<void> {
      const have = downloads.downloaded.peek();
      const ids = [...new Set(pads.peek().flatMap((p) => (p && have.has(p.id) ? [p.id] : [])))];
      if (ids.length === 0) return model.showToast(DOWNLOAD_KIT_FIRST_TOAST);
      try {
        await bridge.startDragMany(ids);
      } catch (e) {
        model.showError(errorText(e));
      }
    },
  };
}

export type Sampler = ReturnType<typeof createSampler>;
