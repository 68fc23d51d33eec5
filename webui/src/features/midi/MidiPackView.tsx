// A pack's MIDI page: its header with the loop switch, the piano roll of the
// selected file, folder tabs and the rows of MIDI files, each played on a click
// and dragged into the host.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { computed } from "@preact/signals";
import type { UserDataStore } from "../../userdata/store";
import type { MidiFile, Pack } from "../../catalog/records";
import { errorText } from "../../lib/values";
import { useMain } from "../../shared/main";
import { useDownloads, type DownloadPort } from "../../shared/downloads";
import { midiNoteName } from "../../shared/noteNames";
import { Cover } from "../../shared/ui/Cover";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { Spinner } from "../../shared/ui/Spinner";
import { count, packCounts } from "../../shared/ui/format";
import { filterMidi, folderTabs } from "./midiList";
import { createMidiPlayback, type MidiPlayback } from "./midiPlayback";
import { pollHostInfo } from "./hostPoll";
import { PianoRoll } from "./PianoRoll";
import { ShapeThumb } from "./ShapeThumb";
import "./midi.css";

export const DRAG_DISTANCE = 5;
export const GONE_MESSAGE = "This file is no longer on your computer. Download it again.";
export const gettingReadyToast = (name: string) => `Getting “${name}” ready — drag it again in a moment.`;

export function MidiPackView() {
  const { model } = useMain();
  const view = model.view.value;
  if (view.kind !== "midiPack") return null;
  return <MidiPage key={view.packId} packId={view.packId} />;
}

function usePackMidi(packId: number) {
  const { catalog, model } = useMain();
  const [pack, setPack] = useState<Pack | null>(null);
  const [files, setFiles] = useState<MidiFile[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    catalog.pack(packId).then(
      (r) => {
        if (!current) return;
        model.rememberPacks([r.pack]);
        setPack(r.pack);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [packId]);
  useEffect(() => {
    let current = true;
    setFailed(null);
    catalog.midiFiles(packId).then(
      (list) => current && setFiles(list),
      (e) => current && setFailed(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [packId, attempt]);
  return { pack, files, failed, retry: () => setAttempt((n) => n + 1) };
}

const computedPlayPrefs = (store: UserDataStore) => computed(() => store.slices.prefs.value.play);

function usePlayback(): MidiPlayback {
  const { bridge, catalog, store, model } = useMain();
  const downloads = useDownloads();
  const { playback, stopHost } = useMemo(() => {
    const hostPoll = pollHostInfo(bridge);
    const made = createMidiPlayback({
      bridge,
      catalog,
      prefs: computedPlayPrefs(store),
      host: hostPoll.host,
      autoDownload: () => store.prefs().autoDownload,
      downloadMidi: (file) => downloads.downloadMidi(file, { auto: true }),
      showError: (e) => model.showError(e),
    });
    return { playback: made, stopHost: hostPoll.stop };
  }, []);
  useEffect(
    () => () => {
      stopHost();
      playback.dispose();
    },
    [],
  );
  return playback;
}

function MidiPage({ packId }: { packId: number }) {
  const { model } = useMain();
  const { pack, files, failed, retry } = usePackMidi(packId);
  const playback = usePlayback();
  const [folder, setFolder] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const query = model.catalogQuery.value;
  const tabs = useMemo(() => folderTabs(files ?? []), [files]);
  const shown = useMemo(() => filterMidi(files ?? [], query, folder), [files, query, folder]);
  const selected = (files ?? []).find((f) => f.id === selectedId) ?? shown[0] ?? null;

  return (
    <section class="view midi-page">
      <MidiHeader pack={pack} playback={playback} />
      {selected && <RollPanel file={selected} playback={playback} />}
      {tabs.length > 0 && (
        <div class="tab-row" role="tablist" aria-label="Folders">
          {tabs.map((t) => (
            <button key={t.folder ?? ""} role="tab" aria-selected={folder === t.folder} class={folder === t.folder ? "tab on" : "tab"} onClick={() => setFolder(t.folder)}>
              {t.label} <span class="tab-count">{t.count}</span>
            </button>
          ))}
        </div>
      )}
      {files === null && failed ? (
        <ErrorRetry message={failed} onRetry={retry} />
      ) : (
        <>
          <div class="list-count muted">{files === null ? "Loading…" : count(shown.length, "MIDI file")}</div>
          {files !== null && shown.length === 0 && <p class="empty-state">{query ? "No MIDI files match your search." : "This pack has no MIDI files."}</p>}
          {shown.length > 0 && (
            <ul class="midi-rows" role="list">
              {shown.map((f, i) => (
                <MidiRow
                  key={f.id}
                  file={f}
                  playback={playback}
                  selected={f.id === selected?.id}
                  // One tab stop: the selected file's row, else the first.
                  active={selected && shown.some((s) => s.id === selected.id) ? f.id === selected.id : i === 0}
                  onSelect={() => setSelectedId(f.id)}
                />
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

function MidiHeader({ pack, playback }: { pack: Pack | null; playback: MidiPlayback }) {
  const { model, catalog } = useMain();
  const loop = playback.loop.value;
  const loopButton = (
    <button class={loop ? "secondary on" : "secondary"} aria-pressed={loop} title="Play the MIDI file again and again" onClick={() => (playback.loop.value = !loop)}>
      ⟳ Loop
    </button>
  );
  if (!pack)
    return (
      <header class="view-header">
        <h1>MIDI</h1>
        <div class="view-actions">{loopButton}</div>
      </header>
    );
  return (
    <header class="pack-header">
      <Cover url={pack.hasCover ? catalog.coverUrl(pack.id) : null} name={pack.name} size={132} colour={pack.color || undefined} />
      <div class="pack-header-text">
        <div class="eyebrow">{pack.genre ? `Pack · ${pack.genre}` : "Pack"}</div>
        <h1>{pack.name}</h1>
        <p class="muted">{packCounts(pack)}</p>
        {pack.description && <p class="pack-description">{pack.description}</p>}
        <div class="pack-actions">
          {pack.sampleCount > 0 && (
            <button class="secondary" onClick={() => model.open({ kind: "pack", packId: pack.id })}>
              {count(pack.sampleCount, "sound")}
            </button>
          )}
          {loopButton}
        </div>
      </div>
    </header>
  );
}

const roundTenth = (v: number) => String(Math.round(v * 10) / 10);

function RollPanel({ file, playback }: { file: MidiFile; playback: MidiPlayback }) {
  const answer = playback.notes.value.get(file.id);
  const playing = playback.playingId.value === file.id;
  const fileTempo = file.bpm ?? answer?.bpm ?? null;
  const tempoNow = playback.tempo.value;
  const parts: string[] = [];
  if (playing && tempoNow > 0 && fileTempo !== null && Math.abs(tempoNow - fileTempo) > 0.05) parts.push(`${roundTenth(tempoNow)} BPM (file ${fileTempo})`);
  else if (fileTempo !== null) parts.push(`${fileTempo} BPM`);
  if (file.key) parts.push(file.key);
  if (file.bars > 0) parts.push(count(Math.round(file.bars * 10) / 10, "bar"));
  if (file.highNote > 0) parts.push(`${midiNoteName(file.lowNote)}–${midiNoteName(file.highNote)}`);
  const beat = playback.beat.value;
  const ownsBeat = playback.lastId.value === file.id;
  const head = ownsBeat && (playing || beat > 0) ? beat : null;
  return (
    <div class="roll-panel">
      <div class="roll-title">
        <strong>{file.name}</strong>
        <span class="muted">{parts.join(" · ")}</span>
      </div>
      {answer ? <PianoRoll notes={answer.notes} ppq={answer.ppq} file={file} beat={head} /> : <p class="muted roll-empty">Play the MIDI file to see its notes</p>}
    </div>
  );
}

function RowAction({ file, downloads }: { file: MidiFile; downloads: DownloadPort }) {
  const { bridge, model } = useMain();
  const stop = (e: Event) => e.stopPropagation();
  if (downloads.downloaded.value.has(file.id))
    return (
      <button
        class="link"
        aria-label={`Show ${file.name} in folder`}
        onPointerDown={stop}
        onClick={async (e) => {
          stop(e);
          try {
            if (!(await bridge.reveal(file.id))) {
              downloads.forget(file.id);
              model.showError(GONE_MESSAGE);
            }
          } catch (err) {
            model.showError(err);
          }
        }}
      >
        Show in folder
      </button>
    );
  if (downloads.downloading.value.has(file.id)) return <Spinner label="Downloading" />;
  return (
    <button
      class="link"
      aria-label={`Download ${file.name}`}
      onPointerDown={stop}
      onClick={(e) => {
        stop(e);
        downloads.downloadMidi(file);
      }}
    >
      Download
    </button>
  );
}

/** Keys on a focused MIDI row: arrows, Home and End move; Enter and Space play or stop it. */
function onMidiRowKey(e: KeyboardEvent, row: HTMLElement, play: () => void): void {
  const rows = [...(row.parentElement?.querySelectorAll<HTMLElement>(".midi-row") ?? [])];
  const at = rows.indexOf(row);
  const to = e.key === "ArrowDown" ? at + 1 : e.key === "ArrowUp" ? at - 1 : e.key === "Home" ? 0 : e.key === "End" ? rows.length - 1 : null;
  if (to !== null) {
    rows[Math.min(rows.length - 1, Math.max(0, to))]?.focus();
  } else if (e.key === "Enter" || e.key === " ") play();
  else return;
  e.preventDefault();
}

function MidiRow({ file, playback, selected, active, onSelect }: { file: MidiFile; playback: MidiPlayback; selected: boolean; active: boolean; onSelect: () => void }) {
  const { bridge, model } = useMain();
  const downloads = useDownloads();
  const press = useRef<{ x: number; y: number; dragged: boolean } | null>(null);
  const playing = playback.playingId.value === file.id;
  const loading = playback.loadingId.value === file.id;

  const drag = () => {
    onSelect();
    if (downloads.downloaded.peek().has(file.id)) {
      bridge.startDrag(file.id).catch((e) => model.showError(e));
      return;
    }
    downloads.downloadMidi(file, { forDrag: true });
    model.showToast(gettingReadyToast(file.name));
  };

  const downloaded = downloads.downloaded.value.has(file.id);
  const label = [file.name, loading ? "loading" : playing ? "playing" : "", downloaded ? "downloaded" : ""].filter(Boolean).join(", ");
  return (
    <li
      class={["midi-row", selected ? "selected" : "", playing ? "playing" : ""].filter(Boolean).join(" ")}
      data-id={file.id}
      data-own-keys
      tabIndex={active ? 0 : -1}
      aria-label={label}
      title="Click to play · drag into your DAW"
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
        onMidiRowKey(e, e.currentTarget, () => {
          onSelect();
          void playback.toggle(file);
        });
      }}
      onFocus={(e) => e.target === e.currentTarget && !selected && onSelect()}
      onPointerDown={(e) => {
        if (e.button === 0) press.current = { x: e.clientX, y: e.clientY, dragged: false };
      }}
      onPointerMove={(e) => {
        const p = press.current;
        if (!p || p.dragged || (e.buttons & 1) === 0) return;
        if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_DISTANCE) return;
        p.dragged = true;
        drag();
      }}
      onClick={() => {
        const dragged = press.current?.dragged === true;
        press.current = null;
        if (dragged) return;
        onSelect();
        void playback.toggle(file);
      }}
    >
      <span class="midi-mark" aria-hidden="true">
        {loading ? <Spinner /> : playing ? "■" : "▶"}
      </span>
      <span class="midi-name">
        <strong>{file.name}</strong>
        <span class="muted">{file.folder}</span>
      </span>
      <ShapeThumb shape={file.shape} />
      <span class="midi-fact">{file.key ?? "—"}</span>
      <span class="midi-fact">{file.bpm ?? "—"}</span>
      <span class="midi-fact">{file.bars > 0 ? `${file.bars} bars` : "—"}</span>
      <span class="midi-action">
        <RowAction file={file} downloads={downloads} />
      </span>
    </li>
  );
}
