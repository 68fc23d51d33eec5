// A double of the plug-in's native side for browser tests. It answers each of
// the 35 native functions with the type the plug-in answers with, checks
// arguments the way the plug-in does (ids, numbers, media links), keeps the
// state those functions share (token, library, preview cache, player, sampler,
// documents), logs every call, and sends the backend events a test asks for.
// Its answers are computed here, in the test process, so a test reads and
// changes that state directly between steps.
import type { Page } from "playwright-core";

export const NATIVE_FUNCTIONS = [
  "getAccount", "setToken", "play", "seek", "stop", "getVolume", "setVolume", "download", "getDownloads",
  "startDrag", "reveal", "revealLibrary", "openUrl", "saveUserData", "setPlayOptions", "getHostInfo",
  "cancelDownloads", "getLibraryInfo", "chooseLibraryFolder", "resetLibraryFolder", "clearPreviewCache",
  "startDragMany", "renderSound", "dragFile", "revealFile", "setKeyboardSound", "setPad", "setSamplerMode",
  "getSamplerState", "playNote", "playMidi", "stopMidi", "getMidiState", "setUiState", "cachePut",
] as const;
export type NativeFunction = (typeof NATIVE_FUNCTIONS)[number];

/** The store's pacing of "downloadState" progress: at most one per download per 150 ms. */
export const DOWNLOAD_PROGRESS_INTERVAL_MS = 150;

export interface PreviewState { id: string; playing: boolean; loading: boolean; position: number; length: number; bpm: number }
export interface DownloadState { id: string; status: "progress" | "done" | "error" | "cancelled"; progress: number; message: string }
export interface PlayOptions { soundBpm: number; targetBpm: number; semitones: number; loop: boolean; followHost: boolean }
export interface QueuedDownload { id: string; url: string; pack: string; fileName: string; folder: string }

const SAMPLE_ID = /^m?[1-9][0-9]{0,11}$/;
const TOKEN = /^[A-Za-z0-9\-_.]{0,256}$/;
const CACHE_KEY = /^[a-z0-9:_-]{1,64}$/;
const STORAGE_SUFFIX = ".objects.tallowmere.test";
const MAX_NAME = 400;

const isNumber = (v: unknown): v is number => typeof v === "number";
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;
const idArg = (v: unknown): string => (typeof v === "string" && SAMPLE_ID.test(v) ? v : "");
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
function numberProp(o: unknown, name: string, lo: number, hi: number): number {
  const v = isRecord(o) && !Array.isArray(o) ? o[name] : undefined;
  return isNumber(v) && Number.isFinite(v) ? clamp(v, lo, hi) : 0;
}
const boolProp = (o: unknown, name: string) => isRecord(o) && !Array.isArray(o) && o[name] === true;

/** An https link to the object storage, without a port or a user part. */
export function isAllowedMediaUrl(url: unknown): boolean {
  if (typeof url !== "string" || url.length > 4096 || !url.startsWith("https://")) return false;
  const host = url.slice(8).split(/[/?#]/)[0];
  return !host.includes("@") && !host.includes(":") && host.endsWith(STORAGE_SUFFIX) && host.length > STORAGE_SUFFIX.length;
}

/** Links the plug-in opens outside the window. */
export function isOpenableUrl(url: unknown): boolean {
  if (typeof url !== "string" || url.length > 4096 || /[\r\n\t\\" <>]/.test(url)) return false;
  if (["https://wa.me/", "https://t.me/share/url?", "https://mail.google.com/mail/?view=cm"].some((p) => url.startsWith(p)))
    return true;
  const scheme = url.startsWith("https://") ? 8 : url.startsWith("http://") ? 7 : 0;
  if (scheme === 0) return false;
  const host = url.slice(scheme).split("/")[0];
  return host !== "" && !host.includes("@") && host.includes(".");
}

export interface NativeInit {
  token?: string;
  uiState?: string;
  userData?: string;
  cache?: Record<string, unknown>;
  /** Ids in the library folder. */
  downloads?: string[];
  /** Ids with a cached preview. */
  cachedPreviews?: string[];
  /** The functions the page finds; all 35 by default. */
  functions?: readonly string[];
}

export class NativeSide {
  // Account
  deviceId = "dev-1";
  deviceName = "Studio PC";
  appVersion = "0.4.0";
  os = "Linux test";
  token = "";
  /** What setToken answers for a valid token (false: the credential store refused). */
  setTokenAnswer = true;

  // Documents the local-store routes serve
  uiState = "";
  userData = "";
  cache = new Map<string, string>();

  // Library and previews
  downloads: string[] = [];
  cachedPreviews = new Set<string>();
  libraryPath = "/home/test/Tallowmere";
  readonly defaultLibraryPath = "/home/test/Tallowmere";
  freeBytes = 50_000_000_000;
  /** What the folder dialog picks next; null: the user cancels it. */
  nextFolderChoice: string | null = null;
  /**
   * How downloads run: "auto" – each accepted download sends one progress event,
   * then "done" 150 ms apart and joins the library; "manual" – they stay queued
   * until the test calls progressDownload, finishDownload or failDownload.
   */
  downloadMode: "auto" | "manual" = "auto";
  queued = new Map<string, QueuedDownload>();
  /** File names of sounds downloaded through `download`, for rendered files' names. */
  fileNames = new Map<string, string>();
  /** Ids whose preview fetch fails (previewError); others arrive after previewFetchMs. */
  failingPreviews = new Set<string>();
  previewFetchMs = 40;

  // Player, host, instrument
  volume = 1;
  playOptions: PlayOptions = { soundBpm: 0, targetBpm: 0, semitones: 0, loop: false, followHost: false };
  hostInfo = { valid: true, playing: false, bpm: 120, standalone: true };
  nowPlaying = "";
  pendingPreview = "";
  sampler = { mode: "off", keys: false, pads: Array<boolean>(16).fill(false) };
  midi = { playing: false, beat: 0, lengthBeats: 0, bpm: 0 };
  private midiStartedAt = 0;
  notes: { note: number; velocity: number; on: boolean }[] = [];
  /** Links handed to openUrl, with the clipboard text if any. */
  opened: { url: string; clipboard: string }[] = [];
  /** What each drag carried: ids for startDrag/startDragMany, paths for dragFile. */
  drags: string[][] = [];
  revealed: string[] = [];
  /** What revealLibrary answers: false as when the file manager could not be started. */
  revealLibraryAnswer = true;
  /** Files rendered so far; renderSound answers the next one with this error when set. */
  rendered: string[] = [];
  renderError = "";
  /** When false, events are dropped as the plug-in drops them for a hidden window. */
  visible = true;

  functions: readonly string[] = NATIVE_FUNCTIONS;
  /** Every call in order, with its arguments and the answer given. */
  calls: { name: string; params: unknown[]; result: unknown }[] = [];
  /** Events sent to the page, in order, with the time they were sent (Date.now()). */
  events: { name: string; payload: unknown; at: number }[] = [];
  routeReads: string[] = [];

  private page: Page | null = null;
  private lastProgressAt = new Map<string, number>();

  constructor(init: NativeInit = {}) {
    const { cache, cachedPreviews, ...rest } = init;
    Object.assign(this, rest);
    this.cache = new Map(Object.entries(cache ?? {}).map(([k, v]) => [k, JSON.stringify(v)]));
    this.cachedPreviews = new Set(cachedPreviews ?? []);
    if (init.downloads) this.downloads = [...init.downloads];
  }

  /** Called by openPage: events go to this page from now on. */
  attach(page: Page): void {
    this.page = page;
  }

  /** The arguments of every call of one function, in order. */
  named(name: string): unknown[][] {
    return this.calls.filter((c) => c.name === name).map((c) => c.params);
  }

  /** Sends a backend event to the page, as the editor does (dropped while not visible). */
  async emit(name: string, payload: unknown): Promise<void> {
    const page = this.page;
    if (!this.visible || !page || page.isClosed()) return;
    this.events.push({ name, payload, at: Date.now() });
    // A timer of a test that has ended (a preview fetched late) finds its page closed: nothing to tell.
    await page
      .evaluate(([n, p]) => (window as unknown as { __emit(n: string, p: unknown): void }).__emit(n, p), [name, payload] as const)
      .catch((e) => {
        if (!page.isClosed()) throw e;
      });
  }

  emitPreviewState(state: Partial<PreviewState> & { id: string }): Promise<void> {
    return this.emit("previewState", { playing: false, loading: false, position: 0, length: 0, bpm: 0, ...state });
  }

  /**
   * Sends progress for a queued download, no sooner than 150 ms after its last
   * progress event (the store's pacing); fraction -1 means the size is unknown.
   */
  async progressDownload(id: string, fraction: number): Promise<void> {
    const due = (this.lastProgressAt.get(id) ?? -Infinity) + DOWNLOAD_PROGRESS_INTERVAL_MS;
    while (Date.now() < due) await new Promise((r) => setTimeout(r, due - Date.now()));
    const sending = this.emitDownload({ id, status: "progress", progress: fraction, message: "" });
    // Taken after the event's own send time, so the next one is never less than the interval after it.
    this.lastProgressAt.set(id, Date.now());
    await sending;
  }

  /** Finishes a queued download: it joins the library and "done" is sent. */
  async finishDownload(id: string): Promise<void> {
    this.queued.delete(id);
    this.lastProgressAt.delete(id);
    if (!this.downloads.includes(id)) this.downloads.push(id);
    await this.emitDownload({ id, status: "done", progress: 1, message: "" });
  }

  async failDownload(id: string, message = "The download failed. Check your connection and try again."): Promise<void> {
    this.queued.delete(id);
    this.lastProgressAt.delete(id);
    await this.emitDownload({ id, status: "error", progress: 0, message });
  }

  private emitDownload(state: DownloadState): Promise<void> {
    return this.emit("downloadState", state);
  }

  /** The answer to one native call; also logs it. */
  answer(name: string, params: unknown[]): unknown {
    const result = this.compute(name, params);
    this.calls.push({ name, params, result });
    return result;
  }

  /** The answer of a deferred function (chooseLibraryFolder, renderSound) once its work is done. */
  async answerLater(name: string, params: unknown[]): Promise<unknown> {
    await new Promise((r) => setTimeout(r, 20));
    return this.answer(name, params);
  }

  route(name: string): string {
    this.routeReads.push(name);
    if (name === "user-data") return this.userData;
    if (name === "ui-state") return this.uiState;
    if (name.startsWith("cache/")) return this.cache.get(decodeURIComponent(name.slice(6))) ?? "";
    return "";
  }

  libraryInfo() {
    return {
      path: this.libraryPath,
      defaultPath: this.defaultLibraryPath,
      isDefault: this.libraryPath === this.defaultLibraryPath,
      freeBytes: this.freeBytes,
      cacheBytes: this.cachedPreviews.size * 120_000,
      downloaded: this.downloads.length,
      queued: this.queued.size,
    };
  }

  private isPlayable(id: string) {
    return this.downloads.includes(id) || this.cachedPreviews.has(id);
  }

  private startPlayback(id: string, url: unknown): string {
    if (this.isPlayable(id)) {
      this.pendingPreview = "";
      this.nowPlaying = id;
      this.later(() => this.emitPreviewState({ id, playing: true, length: 4, bpm: this.playOptions.soundBpm }));
      return "playing";
    }
    if (!isAllowedMediaUrl(url)) return "missing";
    this.nowPlaying = "";
    this.pendingPreview = id;
    this.later(() => this.emitPreviewState({ id, loading: true }));
    setTimeout(() => void this.previewFetched(id), this.previewFetchMs);
    return "loading";
  }

  private async previewFetched(id: string) {
    const failed = this.failingPreviews.has(id);
    if (!failed) this.cachedPreviews.add(id);
    if (this.pendingPreview !== id) return;
    this.pendingPreview = "";
    if (failed) return this.emit("previewError", { id });
    this.nowPlaying = id;
    await this.emitPreviewState({ id, playing: true, length: 4, bpm: this.playOptions.soundBpm });
  }

  /** After the current call's completion, as the editor's timer would. */
  private later(fn: () => Promise<void>) {
    setTimeout(() => void fn().catch(() => undefined), 5);
  }

  private playable(id: string): string {
    if (!id) return "error";
    return this.isPlayable(id) ? "ok" : "missing";
  }

  private insideLibrary(path: unknown): boolean {
    return typeof path === "string" && !path.includes("..") && [this.libraryPath, this.defaultLibraryPath].some((root) => path.startsWith(root + "/"));
  }

  private compute(name: string, p: unknown[]): unknown {
    switch (name as NativeFunction) {
      case "getAccount":
        return { deviceId: this.deviceId, deviceName: this.deviceName, token: this.token, appVersion: this.appVersion, os: this.os };
      case "setToken":
        if (typeof p[0] !== "string" || !TOKEN.test(p[0])) return false;
        if (this.setTokenAnswer) this.token = p[0];
        return this.setTokenAnswer;
      case "play": {
        const id = idArg(p[0]);
        return id ? this.startPlayback(id, p[1]) : "error";
      }
      case "seek": {
        const id = idArg(p[0]);
        if (!id || !isNumber(p[1])) return "error";
        if (this.pendingPreview === id) return "loading";
        if (this.nowPlaying === id) return "playing";
        return this.startPlayback(id, p[2]);
      }
      case "stop":
        this.pendingPreview = "";
        if (this.nowPlaying) {
          const id = this.nowPlaying;
          this.later(() => this.emitPreviewState({ id, playing: false }));
        }
        this.nowPlaying = "";
        return true;
      case "getVolume":
        return this.volume;
      case "setVolume":
        if (!isNumber(p[0])) return false;
        this.volume = Number.isFinite(p[0]) ? clamp(p[0], 0, 1) : 0;
        return true;
      case "download": {
        const id = idArg(p[0]);
        if (!id || typeof p[1] !== "string" || typeof p[2] !== "string" || typeof p[3] !== "string") return false;
        if (!isAllowedMediaUrl(p[1]) || p[2].length > MAX_NAME || p[3].length > MAX_NAME) return false;
        const job = { id, url: p[1], pack: p[2], fileName: p[3], folder: typeof p[4] === "string" ? p[4].slice(0, MAX_NAME) : "" };
        // As the store does: a sound in the library is done at once, one already queued is left alone.
        if (this.downloads.includes(id)) {
          this.later(() => this.emitDownload({ id, status: "done", progress: 1, message: "" }));
          return true;
        }
        if (this.queued.has(id)) return true;
        this.queued.set(id, job);
        this.fileNames.set(id, job.fileName);
        if (this.downloadMode === "auto")
          this.later(async () => {
            await this.progressDownload(id, 0.5);
            await new Promise((r) => setTimeout(r, DOWNLOAD_PROGRESS_INTERVAL_MS));
            if (this.queued.has(id)) await this.finishDownload(id);
          });
        return true;
      }
      case "getDownloads":
        return [...this.downloads];
      case "startDrag":
      case "reveal": {
        const id = idArg(p[0]);
        if (!id || !this.downloads.includes(id)) return false;
        if (name === "startDrag") this.drags.push([id]);
        else this.revealed.push(id);
        return true;
      }
      case "revealLibrary":
        if (!this.revealLibraryAnswer) return false;
        this.revealed.push(this.libraryPath);
        return true;
      case "openUrl":
        if (!isOpenableUrl(p[0])) return false;
        this.opened.push({ url: p[0] as string, clipboard: typeof p[1] === "string" ? p[1].slice(0, 2000) : "" });
        return true;
      case "saveUserData": {
        if (typeof p[0] !== "string") return false;
        try {
          // The plug-in's object check lets arrays through too.
          if (!isRecord(JSON.parse(p[0]))) return false;
        } catch {
          return false;
        }
        this.userData = p[0];
        return true;
      }
      case "setPlayOptions":
        if (!isRecord(p[0])) return false;
        this.playOptions = {
          soundBpm: numberProp(p[0], "soundBpm", 0, 400),
          targetBpm: numberProp(p[0], "targetBpm", 0, 400),
          semitones: numberProp(p[0], "semitones", -24, 24),
          loop: boolProp(p[0], "loop"),
          followHost: boolProp(p[0], "followHost"),
        };
        return true;
      case "getHostInfo":
        return { ...this.hostInfo };
      case "cancelDownloads": {
        // Only downloads still waiting; those that have sent progress are running and go on.
        const ids = [...this.queued.keys()].filter((id) => !this.lastProgressAt.has(id));
        for (const id of ids) this.queued.delete(id);
        for (const id of ids) this.later(() => this.emitDownload({ id, status: "cancelled", progress: 0, message: "" }));
        return ids.length;
      }
      case "getLibraryInfo":
        return this.libraryInfo();
      case "chooseLibraryFolder":
        if (this.nextFolderChoice === null) return { ok: false, cancelled: true };
        this.libraryPath = this.nextFolderChoice;
        return { ok: true, info: this.libraryInfo() };
      case "resetLibraryFolder":
        this.libraryPath = this.defaultLibraryPath;
        return { ok: true, info: this.libraryInfo() };
      case "clearPreviewCache": {
        const n = this.cachedPreviews.size;
        this.cachedPreviews.clear();
        return n;
      }
      case "startDragMany": {
        if (!Array.isArray(p[0])) return false;
        const ids = p[0].filter((id): id is string => idArg(id) !== "" && this.downloads.includes(id as string)).slice(0, 200);
        if (ids.length === 0) return false;
        this.drags.push(ids);
        return true;
      }
      case "renderSound": {
        const id = idArg(p[0]);
        if (!id || !isRecord(p[1])) return { ok: false, error: "bad_request" };
        if (!this.downloads.includes(id)) return { ok: false, error: "download_first" };
        if (this.renderError) return { ok: false, error: this.renderError };
        const name = (typeof p[2] === "string" ? p[2].slice(0, 60) : "").replace(/[^A-Za-z0-9 #+\-.]/g, "").trim() || "edit";
        const base = `${(this.fileNames.get(id) ?? `${id}.wav`).replace(/\.[^.]*$/, "")} (${name})`;
        // A free name, as the plug-in picks one: "base.wav", then "base2.wav", …
        let fileName = `${base}.wav`;
        for (let n = 2; this.rendered.some((r) => r.endsWith("/" + fileName)); n++) fileName = `${base}${n}.wav`;
        const path = `${this.libraryPath}/Edited/${fileName}`;
        this.rendered.push(path);
        return { ok: true, path, name: fileName };
      }
      case "dragFile":
      case "revealFile":
        if (!this.insideLibrary(p[0])) return false;
        if (name === "dragFile") this.drags.push([p[0] as string]);
        else this.revealed.push(p[0] as string);
        return true;
      case "setKeyboardSound": {
        const reply = this.playable(idArg(p[0]));
        if (reply === "ok") this.sampler.keys = true;
        return reply;
      }
      case "setPad": {
        if (!isNumber(p[0]) || !(p[0] > -1 && p[0] < 16)) return "error";
        const pad = Math.trunc(p[0]);
        const id = idArg(p[1]);
        if (!id) {
          this.sampler.pads[pad] = false;
          return "ok";
        }
        const reply = this.playable(id);
        if (reply === "ok") this.sampler.pads[pad] = true;
        return reply;
      }
      case "setSamplerMode":
        if (p[0] !== "off" && p[0] !== "keys" && p[0] !== "kit") return false;
        this.sampler.mode = p[0];
        return true;
      case "getSamplerState":
        return { mode: this.sampler.mode, keys: this.sampler.keys, pads: [...this.sampler.pads] };
      case "playNote":
        if (!isNumber(p[0]) || !isNumber(p[1]) || typeof p[2] !== "boolean") return false;
        if (Number.isInteger(p[0]) && p[0] >= 0 && p[0] <= 127) this.notes.push({ note: p[0], velocity: p[1], on: p[2] });
        return true;
      case "playMidi": {
        if (typeof p[0] !== "string" || !isNumber(p[1]) || typeof p[2] !== "boolean") return false;
        let sequence: unknown;
        try {
          sequence = JSON.parse(p[0]);
        } catch {
          return false;
        }
        if (!isRecord(sequence)) return false;
        this.pendingPreview = "";
        this.midi = { playing: true, beat: 0, lengthBeats: num(sequence.lengthBeats) || 16, bpm: p[1] };
        this.midiStartedAt = Date.now();
        return true;
      }
      case "stopMidi":
        this.midi = { ...this.midi, playing: false };
        return true;
      case "getMidiState":
        // The beat moves on with the clock while a file plays, as the piano's would.
        if (this.midi.playing) this.midi.beat = ((Date.now() - this.midiStartedAt) / 60_000) * this.midi.bpm;
        return { ...this.midi };
      case "setUiState":
        if (typeof p[0] !== "string") return false;
        this.uiState = p[0];
        return true;
      case "cachePut":
        if (typeof p[0] !== "string" || !CACHE_KEY.test(p[0]) || typeof p[1] !== "string") return false;
        this.cache.set(p[0], p[1]);
        return true;
      default:
        return undefined;
    }
  }
}

const num = (v: unknown) => (isNumber(v) && Number.isFinite(v) ? v : 0);
