// The preview player of the main window: play, stop, seek, previous and next
// with the fallback to a fresh preview link; the play options kept in step
// with the preferences and the host; autoplay; the drag-out flows and the
// edited copies. Built from injected ports, so Node tests drive it with fakes.
import { batch, computed, effect, signal, untracked, type ReadonlySignal } from "@preact/signals-core";
import { INITIAL_PREVIEW_STATE, type Bridge, type PreviewState, type RenderResult } from "../../bridge/client";
import type { Catalog } from "../../catalog/client";
import { normaliseSample, type Sample } from "../../catalog/records";
import type { HostInfo } from "../../hostInfo";
import { errorText, logFailed } from "../../lib/values";
import type { MainModel } from "../../model/mainModel";
import { toListSound } from "../../model/sound";
import type { Prefs } from "../../userdata/document";
import { editLabel, projectTempo, renderFailure, renderOptions, type EditSettings, type SaveOutcome } from "./editRules";
import { changeLabel, hostChanged, isOnSound, neighbourIndex, playOptionsFor, playedToEnd } from "./playRules";

export const PREVIEW_FAILED = "This preview could not be loaded. Check your internet connection and try again.";
export const HOST_POLL_MS = 1000;
export const SIMILAR_COUNT = 12;
export const MANY_WAITING = (k: number) => `${k} of these aren't downloaded yet — download them, then drag again.`;
export const NONE_DOWNLOADED = "Download them first, then drag.";

export interface DownloadPort {
  isDownloaded(id: string): boolean;
  isDownloading(id: string): boolean;
  /** Starts the download of one sound. */
  download(sound: Sample): void;
  /** A drag waits for the sound: its download starts unless one runs, and the
   *  downloads tell when it is ready or why it failed. */
  downloadForDrag(sound: Sample): void;
  /** The ids here, when the downloads publish them: a previewed sound that arrives gets its copy made. */
  downloaded?: ReadonlySignal<ReadonlySet<string>>;
}

export interface PlayerDeps {
  bridge: Pick<
    Bridge,
    "play" | "seek" | "stop" | "setPlayOptions" | "getHostInfo" | "subscribe" | "startDrag" | "startDragMany" | "dragFile" | "renderSound" | "getVolume" | "setVolume"
  >;
  catalog: Pick<Catalog, "previewUrl" | "similar" | "samples">;
  model: Pick<MainModel, "nowPlaying" | "soundingId" | "selected" | "chosen" | "showToast" | "showError">;
  prefs: ReadonlySignal<Prefs>;
  downloads: DownloadPort;
  addRecent(sound: Sample): void;
  /** Told of every sound asked to play: the download flow remembers it, the pack demo stops. */
  onPlay?(sound: Sample): void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
}

const NO_HOST: HostInfo = Object.freeze({ valid: false, playing: false, bpm: 0, standalone: false });

/** The place keeps sounds in their list form; the player works with samples. */
const asSample = (raw: unknown): Sample | null => (raw ? normaliseSample(raw) : null);

export function createPlayer(deps: PlayerDeps) {
  const { bridge, catalog, model } = deps;
  const preview = signal<PreviewState>(INITIAL_PREVIEW_STATE);
  const host = signal<HostInfo>(NO_HOST);
  const volume = signal(0.8);
  /** The list that previous and next walk; empty where no sound list shows. */
  const list = signal<readonly Sample[]>([]);
  const nowPlaying = computed(() => asSample(model.nowPlaying.value));
  const selected = computed(() => asSample(model.selected.value));
  const current = computed(() => {
    const playing = nowPlaying.value;
    if (playing && preview.value.id === playing.id) return playing;
    return selected.value ?? playing;
  });
  const playPrefs = computed(() => deps.prefs.value.play);
  /** The played share of the current sound, for its waveforms. */
  const progress = computed(() => {
    const state = preview.value;
    const sound = current.value;
    return sound && state.id === sound.id && state.length > 0 ? Math.min(1, state.position / state.length) : 0;
  });
  const panelOpen = signal(model.selected.peek() !== null);
  /** The sound in the "Edit" dialog. */
  const editing = signal<Sample | null>(null);
  let requests = 0;
  let userStopped = false;
  /** Copies of downloaded sounds as heard, by sound and options: the made ones' paths and the renders under way. */
  const editedCopies = new Map<string, string>();
  const copiesUnderWay = new Map<string, Promise<RenderResult>>();
  const similarMemory = new Map<string, Sample[]>();
  const stops: (() => void)[] = [];

  const optionsFor = (sound: Sample) => playOptionsFor(sound, playPrefs.peek(), host.peek());

  function sendOptions(sound: Sample): void {
    bridge.setPlayOptions(optionsFor(sound)).catch((e) => logFailed("setPlayOptions", e));
  }

  function select(sound: Sample): void {
    panelOpen.value = true;
    if (model.selected.peek()?.id !== sound.id) model.selected.value = toListSound(sound);
  }

  /** Plays a sound from the start, or from a fraction of its length. */
  async function play(sound: Sample, from?: number): Promise<void> {
    const request = ++requests;
    userStopped = false;
    const ask = (link?: string) => (from === undefined ? bridge.play(sound.id, link) : bridge.seek(sound.id, from, link));
    // The native calls leave before any state changes: a change schedules renders,
    // and the sound should not wait for them.
    sendOptions(sound);
    const answer = ask();
    model.nowPlaying.value = toListSound(sound);
    deps.onPlay?.(sound);
    deps.addRecent(sound);
    prepareCopy(sound);
    try {
      let status = await answer;
      if (status === "missing" && !sound.path) {
        const link = await catalog.previewUrl(sound.id);
        if (request !== requests) return;
        status = await ask(link);
      }
      if (request !== requests) return;
      if (status === "error" || status === "missing") model.showError(PREVIEW_FAILED);
    } catch (e) {
      if (request === requests) model.showError(e);
    }
  }

  async function stop(): Promise<void> {
    requests++;
    userStopped = true;
    try {
      await bridge.stop();
    } catch (e) {
      model.showError(e);
    }
  }

  const isPlaying = (sound: Sample) => isOnSound(preview.peek(), sound.id);

  function toggle(sound: Sample): Promise<void> {
    return isPlaying(sound) ? stop() : play(sound);
  }

  function step(direction: 1 | -1): void {
    const sounds = list.peek();
    const at = neighbourIndex(
      sounds.map((s) => s.id),
      current.peek()?.id ?? null,
      direction,
    );
    if (at < 0) return;
    void play(sounds[at]);
    select(sounds[at]);
  }

  function onPreviewState(next: PreviewState): void {
    const before = preview.peek();
    preview.value = next;
    model.soundingId.value = next.playing || next.loading ? next.id : null;
    if (deps.prefs.peek().autoplay && !userStopped && playedToEnd(before, next)) step(1);
  }

  async function pollHost(): Promise<void> {
    try {
      const next = await bridge.getHostInfo();
      if (hostChanged(host.peek(), next)) host.value = next;
    } catch (e) {
      logFailed("getHostInfo", e);
    }
  }

  // ---- drag out ----

  /** What the options make of a sound: the copy's label, its render options and its key; null when they change nothing. */
  function copyFor(sound: Sample) {
    const options = optionsFor(sound);
    const label = changeLabel(sound, options);
    if (label === "") return null;
    const render = { soundBpm: options.soundBpm, targetBpm: options.soundBpm === 0 ? 0 : options.targetBpm, semitones: options.semitones };
    return { label, render, key: `${sound.id}\n${render.soundBpm}\n${render.targetBpm}\n${render.semitones}` };
  }

  /** Renders a copy, or joins the render of the same copy under way; a made copy is remembered. */
  function makeCopy(sound: Sample, copy: NonNullable<ReturnType<typeof copyFor>>): Promise<RenderResult> {
    const running = copiesUnderWay.get(copy.key);
    if (running) return running;
    const made = bridge
      .renderSound(sound.id, copy.render, copy.label)
      .catch((e): RenderResult => ({ ok: false, error: errorText(e) }))
      .then((result) => {
        copiesUnderWay.delete(copy.key);
        if (result.ok) editedCopies.set(copy.key, result.path);
        return result;
      });
    copiesUnderWay.set(copy.key, made);
    return made;
  }

  /** Starts the copy of a downloaded sound as heard, so that its first drag can drop it. A failure is
   *  left for the drag to tell. */
  function prepareCopy(sound: Sample): void {
    if (!deps.downloads.isDownloaded(sound.id)) return;
    const copy = copyFor(sound);
    if (copy && !editedCopies.has(copy.key)) void makeCopy(sound, copy);
  }

  /** Drags the copy of a downloaded sound as it is heard; when it is not made yet, it is made (or its render
   *  waited for) and the user drags again, as the native drag cannot start once the gesture is over.
   *  Whether a drag began; null when the options change nothing and the sound itself goes. */
  async function dragEditedCopy(sound: Sample): Promise<boolean | null> {
    const copy = copyFor(sound);
    if (copy === null) return null;
    const { key, label } = copy;
    const made = editedCopies.get(key);
    if (made !== undefined) {
      if (await bridge.dragFile(made).catch(() => false)) return true;
      if (editedCopies.get(key) === made) editedCopies.delete(key);
    }
    model.showToast(`Making a ${label} copy of “${sound.name}”…`);
    const result = await makeCopy(sound, copy);
    if (result.ok) model.showToast(`Ready — drag “${sound.name}” again to drop the ${label} copy.`);
    else model.showError(result.error === "download_first" ? "Download the sound first." : result.error);
    return false;
  }

  /** Drags the downloaded ones of several sounds; how many were not downloaded, and whether a drag began. */
  async function dragMany(sounds: readonly Sample[]): Promise<{ missing: number; began: boolean }> {
    const ready = sounds.filter((s) => deps.downloads.isDownloaded(s.id));
    const began = ready.length > 0 && (await bridge.startDragMany(ready.map((s) => s.id)).catch((e) => (model.showError(e), false)));
    return { missing: sounds.length - ready.length, began };
  }

  /** A drag gesture on a row, the detail header or the drag strip; whether a native drag began. */
  async function dragOut(sound: Sample, chosenSounds?: readonly Sample[]): Promise<boolean> {
    select(sound);
    const chosen = model.chosen.peek();
    if (chosen.size > 1 && chosen.has(sound.id)) {
      const sounds = chosenSounds ?? list.peek().filter((s) => chosen.has(s.id));
      const { missing, began } = await dragMany(sounds);
      if (missing > 0) model.showToast(MANY_WAITING(missing));
      return began;
    }
    // A sound of the producer's own folders is a file already: it drags as it is.
    if (sound.path) return bridge.dragFile(sound.path).catch((e) => (model.showError(e), false));
    if (deps.downloads.isDownloaded(sound.id)) {
      const copy = await dragEditedCopy(sound);
      if (copy !== null) return copy;
      return bridge.startDrag(sound.id).catch((e) => (model.showError(e), false));
    }
    deps.downloads.downloadForDrag(sound);
    model.showToast(`Getting “${sound.name}” ready — drag it again in a moment.`);
    return false;
  }

  /** The selection bar's "Drag" button. */
  async function dragChosen(sounds: readonly Sample[]): Promise<void> {
    if (!sounds.some((s) => deps.downloads.isDownloaded(s.id))) {
      model.showToast(NONE_DOWNLOADED);
      return;
    }
    await dragMany(sounds);
  }

  // ---- similar sounds ----

  async function similar(sound: Sample): Promise<Sample[]> {
    const known = similarMemory.get(sound.id);
    if (known) return known;
    let found: Sample[] = [];
    try {
      const answer = await catalog.similar(sound.id);
      if (answer.ready) found = answer.samples;
    } catch (e) {
      logFailed("similar sounds", e);
    }
    if (found.length === 0) {
      const where: [string, string | number][] = sound.category ? [["category", sound.category]] : [["packId", sound.packId]];
      try {
        found = (await catalog.samples([["type", sound.loop ? "loop" : "oneshot"], ...where, ["limit", SIMILAR_COUNT + 1]])).samples;
      } catch (e) {
        logFailed("similar sounds", e);
        return [];
      }
    }
    const result = found.filter((s) => s.id !== sound.id).slice(0, SIMILAR_COUNT);
    similarMemory.set(sound.id, result);
    return result;
  }

  return {
    preview: preview as ReadonlySignal<PreviewState>,
    host: host as ReadonlySignal<HostInfo>,
    volume: volume as ReadonlySignal<number>,
    list: list as ReadonlySignal<readonly Sample[]>,
    nowPlaying,
    selected,
    current,
    playPrefs,
    progress,
    panelOpen,
    editing,

    start(): void {
      stops.push(bridge.subscribe("previewState", onPreviewState));
      stops.push(bridge.subscribe("previewError", () => model.showError(PREVIEW_FAILED)));
      const every = deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
      const clear = deps.clearInterval ?? ((t) => clearInterval(t as ReturnType<typeof setInterval>));
      const timer = every(() => void pollHost(), HOST_POLL_MS);
      stops.push(() => clear(timer));
      void pollHost();
      bridge.getVolume().then(
        (v) => (volume.value = v),
        (e) => logFailed("getVolume", e),
      );
      // A sound selected from now on, and the previewed sound once its download arrives, get their copies
      // made; the selection the window opens with waits for the host's tempo and a preview.
      let selectedId = selected.peek()?.id ?? null;
      stops.push(
        effect(() => {
          const sound = selected.value;
          if (sound?.id === selectedId) return;
          selectedId = sound?.id ?? null;
          if (sound) untracked(() => prepareCopy(sound));
        }),
      );
      const here = deps.downloads.downloaded;
      if (here) {
        let before = here.peek();
        stops.push(
          effect(() => {
            const now = here.value;
            const sound = nowPlaying.peek();
            if (sound && now.has(sound.id) && !before.has(sound.id)) untracked(() => prepareCopy(sound));
            before = now;
          }),
        );
      }
      // The options follow the preferences and the host while a sound is playing.
      let first = true;
      stops.push(
        effect(() => {
          playPrefs.value;
          host.value;
          const sound = nowPlaying.peek();
          if (first) first = false;
          else if (sound) sendOptions(sound);
        }),
      );
    },
    dispose(): void {
      for (const stopOne of stops.splice(0)) stopOne();
    },

    play,
    stop,
    toggle,
    select,
    /** A row activated: it becomes the selected sound and plays or stops. */
    activate(sound: Sample, sounds?: readonly Sample[]): Promise<void> {
      const done = toggle(sound);
      batch(() => {
        if (sounds) list.value = sounds;
        select(sound);
      });
      return done;
    },
    /** A click on a waveform: select and play from that fraction of the length. */
    seek(sound: Sample, fraction: number): Promise<void> {
      const done = play(sound, Math.min(1, Math.max(0, fraction)));
      select(sound);
      return done;
    },
    /** Seeks the preview's sound by a share of its length; false when the current sound is not the preview's. */
    nudge(by: number): boolean {
      const state = preview.peek();
      const sound = current.peek();
      if (!sound || state.id !== sound.id || state.length <= 0) return false;
      void play(sound, Math.min(0.999, Math.max(0, state.position / state.length + by)));
      return true;
    },
    next: () => step(1),
    previous: () => step(-1),
    setList(sounds: readonly Sample[]): void {
      list.value = sounds;
    },
    setVolume(value: number): void {
      volume.value = value;
      bridge.setVolume(value).catch((e) => logFailed("setVolume", e));
    },
    isPlaying,
    optionsFor: (sound: Sample) => playOptionsFor(sound, playPrefs.value, host.value),
    dragOut,
    dragChosen,
    similar,
    /** Renders an edited copy from the "Edit" dialog's settings. */
    async saveEdited(sound: Sample, settings: EditSettings): Promise<SaveOutcome> {
      const project = projectTempo(host.peek(), playPrefs.peek().bpm);
      try {
        const result = await bridge.renderSound(sound.id, renderOptions(settings, sound, project), editLabel(settings, sound, project));
        return result.ok ? { ok: true, path: result.path } : { ok: false, message: renderFailure(result.error) };
      } catch (e) {
        return { ok: false, message: errorText(e) };
      }
    },
  };
}

export type Player = ReturnType<typeof createPlayer>;
