// The main window's downloads: which ids are on this computer and which are on
// their way, single sound and MIDI downloads, the native side's download
// events, and bulk jobs (chosen sounds, a pack, "Sync all") run one at a time
// with at most 150 downloads in flight. Rows read one signal per id, so a
// progress event re-renders the one row that shows it.
import { batch, computed, effect, signal, type ReadonlySignal, type Signal } from "@preact/signals-core";
import type { Bridge, DownloadState } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import { normaliseSample, type DownloadLink, type MidiFile, type Sample } from "../catalog/records";
import { errorText, logLine } from "../lib/values";
import type { Job } from "../userdata/document";
import type { UserDataStore } from "../userdata/store";
import { safeFileName } from "./fileName";

export const JOB_IN_FLIGHT = 150;
export const JOB_POLL_MS = 250;
export const LINK_BATCH = 500;
export const CHOSEN_LIMIT = 20;
export const ACCOUNT_REREAD_MS = 1500;
/** The downloads panel's figures follow at most this often. */
export const JOB_TICK_MS = 100;

export const NOT_STARTED = "The download could not be started.";
export const FAILED = "The download failed. Please try again.";
export const FILE_GONE = "This file is no longer on your computer. Download it again.";
export const ALREADY_DOWNLOADED = "These sounds are already downloaded.";
export const tooMany = (limit: number) => `Download up to ${limit} sounds at a time — choose fewer.`;
export const SYNC_LABEL = "Sync all to this computer";

/** A row's download state: on this computer, on its way (-1 while the size is unknown), or neither. */
export type RowDownload = "none" | "downloaded" | number;
export type SamplerTarget = "keys" | number;

export interface JobProgress {
  done: number;
  failed: number;
  /** Failed on their way (not for want of a link): another try may bring them. */
  lost: number;
  /** The last reason a download gave for failing. */
  reason: string;
  inFlight: Set<string>;
  stop: boolean;
  error: string;
}

/** What a job that lost downloads on their way says, beside its Resume. */
export function lostMessage(lost: number, reason: string): string {
  const what = lost === 1 ? "1 sound" : `${lost.toLocaleString("en-US")} sounds`;
  // The store's reasons are sentences that already say what to check.
  if (!reason) return `${what} could not be downloaded. Check your connection, then choose Resume.`;
  return `${what} could not be downloaded: ${reason}${/[.!?]$/.test(reason) ? "" : "."} Then choose Resume.`;
}

export type JobDisplay = "running" | "waiting" | "paused" | "error" | "done";
export const JOB_LABELS: Record<JobDisplay, string> = { running: "Downloading", waiting: "Waiting", paused: "Paused", done: "Done", error: "Stopped" };

export interface DownloadsDeps {
  bridge: Pick<Bridge, "download" | "getDownloads" | "subscribe" | "reveal" | "cancelDownloads">;
  catalog: Pick<Catalog, "download" | "midiDownload" | "downloadLinks" | "library">;
  store: Pick<UserDataStore, "slices" | "jobs" | "putJob" | "removeJob" | "addToLibrary">;
  toast: (message: string) => void;
  showError: (message: string) => void;
  now: () => number;
  newId?: () => string;
  sleep?: (ms: number) => Promise<void>;
  /** The account (its download count) is read again after downloads settle. */
  rereadAccount?: () => void;
  /** A sound Keys & Kit wanted before it was downloaded is ready for it. */
  samplerReady?: (sound: Sample, target: SamplerTarget) => void;
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
/** How often a running job's count is written to the user data, so a reopened window shows it. */
export const JOB_SAVE_MS = 2000;

/**
 * A sound known only by its download link (a "Sync all" brings sounds this
 * window never listed): its name and format from the file name, its pack's
 * name, folder and size, so that it shows under "Downloaded" and offline.
 */
export function soundFromLink(link: DownloadLink): Sample | null {
  const file = link.fileName.split(/[\\/]/).pop() ?? "";
  const dot = file.lastIndexOf(".");
  const name = (dot > 0 ? file.slice(0, dot) : file).trim();
  const format = dot > 0 ? file.slice(dot + 1).toLowerCase() : "";
  return normaliseSample({ id: link.id, name: name || `Sound ${link.id}`, packName: link.pack, format: /^[a-z0-9]{1,5}$/.test(format) ? format : "", folder: link.folder, fileName: file, size: link.size });
}

/** The count a job's line shows: live figures while this window runs it, else the last stored. */
export function jobDoneCount(job: Job, live: Pick<JobProgress, "done"> | undefined): number {
  if (live) return live.done;
  return job.status === "done" ? Math.max(job.total, job.done ?? 0) : Math.min(job.done ?? 0, job.total > 0 ? job.total : Infinity);
}
const fileNameOf = (sound: Sample, given: string) => safeFileName(given || `${sound.name}.${sound.format}`, `sound-${sound.id}.${sound.format || "wav"}`);

export function createDownloads(deps: DownloadsDeps) {
  const { bridge, catalog, store } = deps;
  const sleep = deps.sleep ?? wait;
  const newId = deps.newId ?? (() => `${deps.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`);

  /** Ids on this computer, as one signal for lists that show them all. */
  const downloaded = signal<ReadonlySet<string>>(new Set());
  const downloadedNow = new Set<string>();
  const inProgress = new Map<string, number>();
  const rows = new Map<string, Signal<RowDownload>>();
  const waitingToDrag = new Set<string>();
  const remembered = new Map<string, Sample>();
  const samplerWishes = new Map<string, SamplerTarget>();
  /** Callbacks for the completion of one id each; a failed or cancelled download drops its callback. */
  const completionWishes = new Map<string, () => void>();
  /** Ids with a single download on its way, as one signal for views that show them all. */
  const downloading = signal<ReadonlySet<string>>(new Set());
  const progress = new Map<string, JobProgress>();
  /** Changes when job figures change, at most every JOB_TICK_MS. */
  const jobTick = signal(0);
  let runningJob: string | null = null;
  let rereadTimer: ReturnType<typeof setTimeout> | null = null;
  let tickTimer: ReturnType<typeof setTimeout> | null = null;
  let downloadedDirty: ReturnType<typeof setTimeout> | null = null;
  let stopListening: (() => void) | null = null;
  let disposed = false;

  const rowState = (id: string): RowDownload => (downloadedNow.has(id) ? "downloaded" : inProgress.get(id) ?? "none");
  function touch(id: string): void {
    const row = rows.get(id);
    if (row) row.value = rowState(id);
    const coming = inProgress.has(id);
    if (coming !== downloading.peek().has(id)) {
      const next = new Set(downloading.peek());
      if (coming) next.add(id);
      else next.delete(id);
      downloading.value = next;
    }
  }
  /** The set signal follows in one step per burst of completions. */
  function publishDownloaded(): void {
    downloadedDirty ??= setTimeout(() => {
      downloadedDirty = null;
      downloaded.value = new Set(downloadedNow);
    }, 0);
  }
  function markDownloaded(id: string): void {
    if (downloadedNow.has(id)) return;
    downloadedNow.add(id);
    publishDownloaded();
  }
  let savedAt = 0;
  function tickJobs(): void {
    tickTimer ??= setTimeout(() => {
      tickTimer = null;
      jobTick.value++;
      // The running job's count goes to the user data now and then: a window
      // closed mid-job shows, reopened, how far it came.
      const p = runningJob !== null ? progress.get(runningJob) : undefined;
      if (p && !p.stop && deps.now() - savedAt >= JOB_SAVE_MS) {
        savedAt = deps.now();
        const job = jobOf(runningJob!);
        if (job && job.done !== p.done) store.putJob({ ...job, done: p.done });
      }
    }, JOB_TICK_MS);
  }

  function remember(sound: Sample): void {
    remembered.set(sound.id, sound);
  }
  function addToLibrary(id: string): void {
    const sound = remembered.get(id);
    if (sound) store.addToLibrary([sound]);
  }
  // A bulk job's sounds join the library a tick's worth at a time: one change of the
  // user data (and of everything that follows it) per tick, not one per file.
  const libraryQueue = new Set<string>();
  let libraryFlush: ReturnType<typeof setTimeout> | null = null;
  function flushLibrary(): void {
    if (libraryFlush !== null) clearTimeout(libraryFlush);
    libraryFlush = null;
    const sounds = [...libraryQueue].flatMap((queued) => remembered.get(queued) ?? []);
    libraryQueue.clear();
    if (sounds.length > 0) store.addToLibrary(sounds);
  }
  function addToLibrarySoon(id: string): void {
    libraryQueue.add(id);
    libraryFlush ??= setTimeout(flushLibrary, JOB_TICK_MS);
  }

  /** A download that did not start: nothing waits for it any more. */
  function unmark(id: string): void {
    inProgress.delete(id);
    waitingToDrag.delete(id);
    completionWishes.delete(id);
    touch(id);
  }

  function failSingle(id: string, message: string, quietly: string | null): void {
    const dragged = waitingToDrag.has(id);
    unmark(id);
    if (quietly !== null && !dragged) logLine(quietly);
    else deps.showError(message);
  }

  async function downloadSound(sound: Sample, how: { auto?: boolean; forDrag?: boolean } = {}): Promise<void> {
    const id = sound.id;
    // A drag waits for a download already on its way (an automatic one too).
    if (how.forDrag && inProgress.has(id)) waitingToDrag.add(id);
    if (downloadedNow.has(id) || inProgress.has(id)) return;
    inProgress.set(id, -1);
    if (how.forDrag) waitingToDrag.add(id);
    remember(sound);
    touch(id);
    const quietly = how.auto ? `downloading “${sound.name}” while previewing failed` : null;
    try {
      const link = await catalog.download(id, how.auto === true);
      if (!inProgress.has(id)) return;
      if (!(await bridge.download(id, link.url, sound.packName, fileNameOf(sound, link.fileName), link.folder, sound.size))) failSingle(id, NOT_STARTED, quietly);
    } catch (e) {
      failSingle(id, errorText(e), quietly);
    }
  }

  async function downloadMidi(midi: MidiFile, how: { auto?: boolean; forDrag?: boolean } = {}): Promise<void> {
    const id = midi.id;
    if (how.forDrag && inProgress.has(id)) waitingToDrag.add(id);
    if (downloadedNow.has(id) || inProgress.has(id)) return;
    inProgress.set(id, -1);
    if (how.forDrag) waitingToDrag.add(id);
    touch(id);
    const fail = (message: string) => {
      const dragged = waitingToDrag.has(id);
      unmark(id);
      if (!how.auto || dragged) deps.showError(message);
    };
    try {
      const link = await catalog.midiDownload(id, how.auto === true);
      const name = safeFileName(link.fileName || `${midi.name}.mid`, `midi-${id.slice(1)}.mid`);
      if (!(await bridge.download(id, link.url, link.pack || midi.packName, name, link.folder, midi.size))) fail(NOT_STARTED);
    } catch (e) {
      fail(errorText(e));
    }
  }

  function scheduleReread(): void {
    if (!deps.rereadAccount) return;
    if (rereadTimer !== null) clearTimeout(rereadTimer);
    rereadTimer = setTimeout(() => {
      rereadTimer = null;
      deps.rereadAccount?.();
    }, ACCOUNT_REREAD_MS);
  }

  /** A job's share of an event; true when the id was one of a job's downloads in flight. */
  function jobEvent(state: DownloadState): boolean {
    if (state.status === "progress") return false;
    for (const p of progress.values()) {
      if (!p.inFlight.delete(state.id)) continue;
      if (state.status === "done") p.done++;
      else if (state.status === "error") {
        p.failed++;
        p.lost++;
        p.reason = state.message;
      }
      tickJobs();
      return true;
    }
    return false;
  }

  function onEvent(state: DownloadState): void {
    const { id, status } = state;
    const ofJob = jobEvent(state);
    if (status === "error" || status === "cancelled") {
      samplerWishes.delete(id);
      completionWishes.delete(id);
    }
    if (status === "done") {
      if (ofJob) addToLibrarySoon(id);
      else addToLibrary(id);
      const then = completionWishes.get(id);
      completionWishes.delete(id);
      then?.();
      const target = samplerWishes.get(id);
      const sound = remembered.get(id);
      if (target !== undefined) {
        samplerWishes.delete(id);
        if (sound) deps.samplerReady?.(sound, target);
      }
    }
    if (status === "progress") {
      // Only a single download in flight shows its progress; late progress after the end is dropped.
      if (inProgress.has(id)) {
        inProgress.set(id, state.progress < 0 ? -1 : Math.min(1, state.progress));
        touch(id);
      }
      return;
    }
    const single = inProgress.has(id);
    const dragged = waitingToDrag.has(id);
    inProgress.delete(id);
    waitingToDrag.delete(id);
    if (status === "done") {
      markDownloaded(id);
      touch(id);
      if (dragged) deps.toast(id.startsWith("m") ? "Ready — drag the MIDI file into your DAW now." : "Ready — drag the sound into your DAW now.");
      scheduleReread();
    } else if (status === "error") {
      touch(id);
      // An error for a download this window did not start (or one already cancelled) has no row to explain it.
      if (single || dragged) deps.showError(state.message || FAILED);
      else if (!ofJob) logLine(`download of ${id} failed: ${state.message || "no reason given"}`);
    } else touch(id);
  }

  // Bulk jobs.

  const jobOf = (id: string) => store.jobs().find((j) => j.id === id);
  function putStatus(id: string, status: Job["status"], extra: Partial<Job> = {}): void {
    if (status !== "running") flushLibrary(); // a job that ends has every sound it brought recorded
    const job = jobOf(id);
    if (job) store.putJob({ ...job, ...extra, status });
  }

  async function processLinks(p: JobProgress, asked: readonly string[], links: readonly DownloadLink[]): Promise<void> {
    const answered = new Set(links.map((l) => l.id));
    // Ids the catalog gave no link for cannot be fetched: they count as failed rather than hang the job.
    for (const id of asked) if (!answered.has(id)) p.failed++;
    for (const link of links) {
      if (p.stop) return;
      if (downloadedNow.has(link.id)) {
        p.done++;
        continue;
      }
      while (p.inFlight.size >= JOB_IN_FLIGHT && !p.stop) await sleep(JOB_POLL_MS);
      if (p.stop) return;
      p.inFlight.add(link.id);
      if (!remembered.has(link.id)) {
        const known = soundFromLink(link);
        if (known) remember(known);
      }
      const sound = remembered.get(link.id);
      const name = safeFileName(link.fileName || (sound ? `${sound.name}.${sound.format}` : ""), `sound-${link.id}.wav`);
      try {
        if (!(await bridge.download(link.id, link.url, link.pack, name, link.folder, link.size)) && p.inFlight.delete(link.id)) p.failed++, p.lost++;
      } catch (e) {
        if (p.inFlight.delete(link.id)) p.failed++, p.lost++;
        logLine(`download of ${link.id} could not be started`, e);
      }
      tickJobs();
    }
  }

  /** Asks for links of the ids not yet here, in batches of 500. */
  async function fetchIds(p: JobProgress, ids: readonly string[]): Promise<void> {
    for (let i = 0; i < ids.length && !p.stop; i += LINK_BATCH) {
      const wanted = ids.slice(i, i + LINK_BATCH).filter((id) => !(downloadedNow.has(id) && ++p.done));
      tickJobs();
      if (wanted.length === 0) continue;
      const links = await catalog.downloadLinks(wanted);
      if (!p.stop) await processLinks(p, wanted, links);
    }
  }

  async function runJob(job: Job): Promise<void> {
    const p: JobProgress = { done: 0, failed: 0, lost: 0, reason: "", inFlight: new Set(), stop: false, error: "" };
    progress.set(job.id, p);
    tickJobs();
    try {
      if (job.kind === "sounds") await fetchIds(p, job.ids ?? []);
      else {
        // The whole history is read first, so the panel shows the total from the start.
        const ids = new Set<string>();
        let after: number | null = 0;
        while (after !== null && !p.stop) {
          const page = await catalog.library(after);
          for (const item of page.items) ids.add(item.id);
          after = page.next === after ? null : page.next;
        }
        if (p.stop) return;
        putStatus(job.id, jobOf(job.id)?.status ?? "running", { total: ids.size });
        tickJobs();
        await fetchIds(p, [...ids]);
      }
      while (p.inFlight.size > 0 && !p.stop) await sleep(JOB_POLL_MS);
      // Downloads lost on their way (the network went, the disk filled) leave the
      // job stopped with the reason and a Resume, which fetches only what is missing.
      if (!p.stop && p.lost > 0) {
        p.error = lostMessage(p.lost, p.reason);
        putStatus(job.id, "paused", { done: p.done });
      } else if (!p.stop) putStatus(job.id, "done", { done: p.done });
    } catch (e) {
      p.error = errorText(e);
      p.stop = true;
      putStatus(job.id, "paused", { done: p.done });
    }
    tickJobs();
  }

  /** Starts the first running job when none runs. */
  function pump(): void {
    if (runningJob !== null || disposed) return;
    const next = store.jobs().find((j) => j.status === "running");
    if (!next) return;
    runningJob = next.id;
    void runJob(next).finally(() => {
      runningJob = null;
      queueMicrotask(pump);
    });
  }

  function addJob(job: Omit<Job, "id" | "status" | "createdAt">): void {
    store.putJob({ ...job, id: newId(), status: "running", createdAt: deps.now() });
    pump();
  }

  function pause(id: string): void {
    const p = progress.get(id);
    if (p) {
      p.stop = true;
      p.inFlight.clear();
    }
    putStatus(id, "paused", p ? { done: p.done } : {});
    if (runningJob === id) bridge.cancelDownloads().catch((e) => logLine("cancelDownloads failed", e));
    tickJobs();
  }

  const display = (job: Job): JobDisplay => {
    if (job.status === "done") return "done";
    if (job.status === "paused") return progress.get(job.id)?.error ? "error" : "paused";
    return runningJob === job.id ? "running" : "waiting";
  };

  return {
    downloaded,
    downloading,
    jobTick,
    /** Jobs running or waiting, for the top bar's count. */
    activeJobs: computed(() => store.slices.jobs.value.filter((j) => j.status === "running").length),

    async start(): Promise<void> {
      stopListening = bridge.subscribe("downloadState", onEvent);
      try {
        for (const id of await bridge.getDownloads()) markDownloaded(id);
        for (const id of downloadedNow) touch(id);
      } catch (e) {
        logLine("getDownloads failed", e);
      }
      pump();
    },
    dispose(): void {
      disposed = true;
      stopListening?.();
      for (const p of progress.values()) p.stop = true;
      for (const t of [rereadTimer, tickTimer, downloadedDirty]) if (t !== null) clearTimeout(t);
    },

    /** The signal a row reads for one id. */
    rowOf(id: string): Signal<RowDownload> {
      let row = rows.get(id);
      if (!row) rows.set(id, (row = signal(rowState(id))));
      return row;
    },
    isDownloaded: (id: string) => downloadedNow.has(id),
    isDownloading: (id: string) => inProgress.has(id),
    remember,
    downloadSound,
    downloadMidi,
    /** A drag of a sound not yet here: download it, and say when it can be dragged. */
    downloadForDrag: (sound: Sample) => downloadSound(sound, { forDrag: true }),
    /** Runs `then` once the id's download completes; a failed or cancelled download drops it. One per id. */
    whenDownloaded(id: string, then: () => void): void {
      completionWishes.set(id, then);
    },
    /** The file is gone from the library folder: it counts as not downloaded. */
    forget(id: string): void {
      if (!downloadedNow.delete(id)) return;
      publishDownloaded();
      touch(id);
    },
    /** Keys & Kit wants the sound: it is downloaded first and handed over when done. */
    wantForSampler(sound: Sample, target: SamplerTarget): void {
      samplerWishes.set(sound.id, target);
      void downloadSound(sound);
    },

    /**
     * While `autoDownload` says so, each sound that starts playing in the preview
     * is downloaded quietly. The sound playing when this starts (a restored
     * place) is left alone.
     */
    followPreview(nowPlaying: ReadonlySignal<{ id: string } | null>, autoDownload: () => boolean): () => void {
      let first = true;
      return effect(() => {
        const playing = nowPlaying.value;
        if (first) {
          first = false;
          return;
        }
        const sound = playing && normaliseSample(playing);
        if (sound && autoDownload()) void downloadSound(sound, { auto: true });
      });
    },

    /** "Show file"; a file that is gone is forgotten here and the user told. */
    async showFile(id: string): Promise<void> {
      let shown = false;
      try {
        shown = await bridge.reveal(id);
      } catch (e) {
        logLine("reveal failed", e);
      }
      if (shown) return;
      downloadedNow.delete(id);
      publishDownloaded();
      touch(id);
      deps.showError(FILE_GONE);
    },

    /** "Download" of the selection bar. */
    downloadChosen(sounds: readonly Sample[]): boolean {
      const missing = sounds.filter((s) => !downloadedNow.has(s.id));
      if (missing.length === 0) deps.toast(ALREADY_DOWNLOADED);
      else if (missing.length > CHOSEN_LIMIT) deps.toast(tooMany(CHOSEN_LIMIT));
      else {
        missing.forEach(remember);
        addJob({ kind: "sounds", label: `${missing.length} chosen sound${missing.length === 1 ? "" : "s"}`, ids: missing.map((s) => s.id), total: missing.length });
        return true;
      }
      return false;
    },
    /** A whole pack as one job, however many sounds it has. */
    downloadPack(name: string, sounds: readonly Sample[]): boolean {
      const missing = sounds.filter((s) => !downloadedNow.has(s.id));
      if (missing.length === 0) {
        deps.toast(ALREADY_DOWNLOADED);
        return false;
      }
      missing.forEach(remember);
      addJob({ kind: "sounds", label: name, ids: missing.map((s) => s.id), total: missing.length });
      return true;
    },
    /** "Sync all to this computer": one at a time; false while one is running or waiting. */
    syncAll(): boolean {
      if (store.jobs().some((j) => j.kind === "sync" && j.status === "running")) return false;
      addJob({ kind: "sync", label: SYNC_LABEL, total: 0 });
      return true;
    },
    /** A "Sync all" is running or waiting its turn. */
    syncing: computed(() => store.slices.jobs.value.some((j) => j.kind === "sync" && j.status === "running")),
    pause,
    resume(id: string): void {
      putStatus(id, "running");
      pump();
    },
    /** Cancel (or Clear for a done job): stops it and forgets it. */
    cancel(id: string): void {
      batch(() => {
        pause(id);
        progress.delete(id);
        store.removeJob(id);
      });
    },
    /** The job's figures for the panel (read jobTick to follow them). */
    progressOf: (id: string): Readonly<JobProgress> | undefined => progress.get(id),
    display,
    /** Picks up jobs marked running (called when the stored jobs change). */
    pump,
  };
}

export type Downloads = ReturnType<typeof createDownloads>;
