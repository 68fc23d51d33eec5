// Every native function, wrapped once, with its result normalised into a fixed
// shape; plus reads of the documents the native side keeps for the page.
import { clamp, isRecord, isTrue, num, text } from "../lib/values";
import { type HostInfo, normaliseHostInfo } from "../hostInfo";
import { normaliseFolderPage, normaliseFolders, type FolderSoundQuery } from "./folders";

export interface AccountIdentity {
  deviceId: string;
  deviceName: string;
  token: string;
  appVersion: string;
  os: string;
}

export interface PreviewState {
  id: string;
  playing: boolean;
  loading: boolean;
  position: number;
  length: number;
  bpm: number;
}

export type DownloadStatus = "progress" | "done" | "error" | "cancelled";

export interface DownloadState {
  id: string;
  status: DownloadStatus;
  progress: number;
  message: string;
}

export type PlayStatus = "playing" | "loading" | "missing" | "error";
export type SamplerLoadStatus = "ok" | "missing" | "error";
export type SamplerMode = "off" | "kit" | "keys";

export interface LibraryInfo {
  path: string;
  defaultPath: string;
  isDefault: boolean;
  freeBytes: number;
  cacheBytes: number;
  downloaded: number;
  queued: number;
}

export interface SamplerState {
  mode: SamplerMode;
  keys: boolean;
  pads: boolean[];
}

export interface MidiState {
  playing: boolean;
  beat: number;
  lengthBeats: number;
  bpm: number;
}

export type RenderResult = { ok: true; path: string; name: string } | { ok: false; error: string };

export interface PlayOptions {
  soundBpm: number;
  targetBpm: number;
  semitones: number;
  loop: boolean;
  followHost: boolean;
}

export const INITIAL_PREVIEW_STATE: PreviewState = Object.freeze({
  id: "",
  playing: false,
  loading: false,
  position: 0,
  length: 0,
  bpm: 0,
});

const atLeastZero = (value: unknown): number => Math.max(0, num(value));

export function normaliseAccountIdentity(raw: unknown): AccountIdentity {
  const r = isRecord(raw) ? raw : {};
  return {
    deviceId: text(r.deviceId),
    deviceName: text(r.deviceName),
    token: text(r.token),
    appVersion: text(r.appVersion),
    os: text(r.os),
  };
}

export function normalisePreviewState(raw: unknown): PreviewState {
  const r = isRecord(raw) ? raw : {};
  return {
    id: text(r.id),
    playing: isTrue(r.playing),
    loading: isTrue(r.loading),
    position: atLeastZero(r.position),
    length: atLeastZero(r.length),
    bpm: atLeastZero(r.bpm),
  };
}

/** Null for a payload that must be dropped. */
export function normaliseDownloadState(raw: unknown): DownloadState | null {
  if (!isRecord(raw) || typeof raw.id !== "string") return null;
  const status = raw.status === "done" || raw.status === "error" || raw.status === "cancelled" ? raw.status : "progress";
  return { id: raw.id, status, progress: num(raw.progress, -1), message: text(raw.message) };
}

export function normalisePlayStatus(raw: unknown): PlayStatus {
  return raw === "playing" || raw === "loading" || raw === "missing" ? raw : "error";
}

export function normaliseSamplerLoad(raw: unknown): SamplerLoadStatus {
  return raw === "ok" || raw === "missing" ? raw : "error";
}

export function normaliseHost(raw: unknown): HostInfo {
  const info = normaliseHostInfo(raw) ?? { valid: false, playing: false, bpm: 0, standalone: false };
  return { ...info, bpm: Math.max(0, info.bpm) };
}

export function normaliseLibraryInfo(raw: unknown): LibraryInfo {
  const r = isRecord(raw) ? raw : {};
  return {
    path: text(r.path),
    defaultPath: text(r.defaultPath),
    isDefault: r.isDefault !== false,
    freeBytes: num(r.freeBytes, -1),
    cacheBytes: num(r.cacheBytes),
    downloaded: num(r.downloaded),
    queued: num(r.queued),
  };
}

export function normaliseSamplerState(raw: unknown): SamplerState {
  const r = isRecord(raw) ? raw : {};
  return {
    mode: r.mode === "off" || r.mode === "kit" ? r.mode : "keys",
    keys: isTrue(r.keys),
    pads: Array.isArray(r.pads) ? r.pads.map(isTrue) : [],
  };
}

export function normaliseMidiState(raw: unknown): MidiState {
  const r = isRecord(raw) ? raw : {};
  return { playing: isTrue(r.playing), beat: atLeastZero(r.beat), lengthBeats: atLeastZero(r.lengthBeats), bpm: atLeastZero(r.bpm) };
}

export function normaliseRenderResult(raw: unknown): RenderResult {
  const r = isRecord(raw) ? raw : {};
  if (r.ok === true) return { ok: true, path: text(r.path), name: text(r.name) };
  return { ok: false, error: text(r.error, "error") };
}

/** What the bridge client needs from its surroundings; the page passes the real ones. */
export interface BridgePort {
  call(name: string, ...args: unknown[]): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  fetch(url: string, init: RequestInit): Promise<Response>;
  now(): number;
}

export interface BackendEvents {
  previewState: PreviewState;
  previewError: undefined;
  downloadState: DownloadState;
  /** The producer's folders or their index changed (read them with getFolders). */
  foldersChanged: undefined;
}

const unit = (value: number): number => (Number.isFinite(value) ? clamp(value, 0, 1) : 0);

export function createBridge(port: BridgePort) {
  const call = port.call;
  const bool = async (name: string, ...args: unknown[]) => (await call(name, ...args)) === true;

  /** GET of a local-store route; null when nothing is stored there. */
  async function localRead(name: string): Promise<string | null> {
    const response = await port.fetch(`__tw/${name}?t=${port.now()}`, { cache: "no-store" });
    if (response.status === 404) return null;
    if (!response.ok) throw new Error(`Tallowmere could not read ${name} (${response.status})`);
    const body = await response.text();
    return body === "" ? null : body;
  }

  return {
    getAccount: async () => normaliseAccountIdentity(await call("getAccount")),
    setToken: (token: string) => bool("setToken", token),
    play: async (id: string, previewUrl?: string) =>
      normalisePlayStatus(await (previewUrl ? call("play", id, previewUrl) : call("play", id))),
    seek: async (id: string, position: number, previewUrl?: string) =>
      normalisePlayStatus(
        await (previewUrl ? call("seek", id, unit(position), previewUrl) : call("seek", id, unit(position))),
      ),
    stop: async () => void (await call("stop")),
    getVolume: async () => {
      const v = await call("getVolume");
      return typeof v === "number" && Number.isFinite(v) ? clamp(v, 0, 1) : 0.8;
    },
    setVolume: async (volume: number) => void (await call("setVolume", unit(volume))),
    /** `size` is the catalog's size in bytes: the native side refuses a body well over it. */
    download: (id: string, url: string, pack: string, fileName: string, folder = "", size = 0) =>
      size >= 1 ? bool("download", id, url, pack, fileName, folder, Math.round(size)) : bool("download", id, url, pack, fileName, folder),
    getDownloads: async () => {
      const r = await call("getDownloads");
      return Array.isArray(r) ? r.filter((v): v is string => typeof v === "string") : [];
    },
    startDrag: (id: string) => bool("startDrag", id),
    reveal: (id: string) => bool("reveal", id),
    revealLibrary: () => bool("revealLibrary"),
    openUrl: (url: string) => bool("openUrl", url, ""),
    loadUserData: async () => (await localRead("user-data")) ?? "",
    saveUserData: (documentText: string) => bool("saveUserData", documentText),
    setPlayOptions: async (options: PlayOptions) => void (await call("setPlayOptions", { ...options })),
    getHostInfo: async () => normaliseHost(await call("getHostInfo")),
    cancelDownloads: async () => num(await call("cancelDownloads")),
    getLibraryInfo: async () => normaliseLibraryInfo(await call("getLibraryInfo")),
    chooseLibraryFolder: async () => {
      const r = await call("chooseLibraryFolder");
      if (isRecord(r) && r.cancelled === true) return null;
      const rec = isRecord(r) ? r : {};
      return { ok: rec.ok === true, info: normaliseLibraryInfo(rec.info) };
    },
    resetLibraryFolder: async () => {
      const r = await call("resetLibraryFolder");
      return normaliseLibraryInfo(isRecord(r) ? r.info : undefined);
    },
    clearPreviewCache: async () => num(await call("clearPreviewCache")),
    startDragMany: (ids: string[]) => bool("startDragMany", [...ids]),
    renderSound: async (id: string, options: Record<string, unknown>, label: string) =>
      normaliseRenderResult(await call("renderSound", id, { ...options }, label)),
    dragFile: (path: string) => bool("dragFile", path),
    revealFile: (path: string) => bool("revealFile", path),
    setKeyboardSound: async (id: string) => normaliseSamplerLoad(await call("setKeyboardSound", id)),
    setPad: async (index: number, id: string) =>
      normaliseSamplerLoad(await call("setPad", Number.isFinite(index) ? clamp(Math.floor(index), 0, 15) : 0, id)),
    setSamplerMode: async (mode: SamplerMode) => void (await call("setSamplerMode", mode)),
    getSamplerState: async () => normaliseSamplerState(await call("getSamplerState")),
    playNote: async (note: number, velocity: number, on: boolean) =>
      void (await call("playNote", note, unit(velocity), on)),
    getUiState: async () => (await localRead("ui-state")) ?? "",
    setUiState: (documentText: string) => bool("setUiState", documentText),
    cacheGet: (key: string) => localRead(`cache/${encodeURIComponent(key)}`),
    cachePut: (key: string, value: string) => bool("cachePut", key, value),
    playMidi: (notes: string, bpm: number, loop: boolean, followHost: boolean) =>
      bool("playMidi", notes, bpm, loop, followHost),
    stopMidi: async () => void (await call("stopMidi")),
    getMidiState: async () => normaliseMidiState(await call("getMidiState")),
    /** Asks for a window size; the native side keeps it within the window's limits
     *  and answers with the size the window has afterwards (null if refused). */
    resizeWindow: async (width: number, height: number) => {
      const r = await call("resizeWindow", Math.round(width), Math.round(height));
      return isRecord(r) && typeof r.width === "number" && typeof r.height === "number" ? { width: r.width, height: r.height } : null;
    },
    getFolders: async () => normaliseFolders(await call("getFolders")),
    /** Opens the system's folder chooser; null when it was cancelled. */
    addFolder: async () => {
      const r = await call("addFolder");
      if (isRecord(r) && r.cancelled === true) return null;
      const rec = isRecord(r) ? r : {};
      return { ok: rec.ok === true, error: text(rec.error), state: normaliseFolders(rec.state) };
    },
    removeFolder: (id: number) => bool("removeFolder", id),
    rescanFolder: (id = 0) => bool("rescanFolder", id),
    setFoldersPaused: (paused: boolean) => bool("setFoldersPaused", paused),
    queryFolderSounds: async (query: FolderSoundQuery) => normaliseFolderPage(await call("queryFolderSounds", { ...query })),
    /** Sets (or with nulls clears) the user's own tempo and key of a sound of their folders. */
    setSoundCorrection: (id: string, bpm: number | null, key: string | null) => bool("setSoundCorrection", id, { bpm, key }),

    /** Registers a backend event handler; the result removes it. */
    subscribe<E extends keyof BackendEvents>(event: E, handler: (payload: BackendEvents[E]) => void): () => void {
      return port.listen(event, (payload) => {
        if (event === "previewState") (handler as (p: PreviewState) => void)(normalisePreviewState(payload));
        else if (event === "downloadState") {
          const state = normaliseDownloadState(payload);
          if (state) (handler as (p: DownloadState) => void)(state);
        } else (handler as (p: undefined) => void)(undefined);
      });
    },
  };
}

export type Bridge = ReturnType<typeof createBridge>;
