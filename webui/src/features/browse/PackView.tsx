// A pack's page: header with its actions, the folder browser or the category
// tabs, and its sounds. Drawn from the memory cache first when the pack was
// opened before.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { isPackUpdated, type Pack, type Sample } from "../../catalog/records";
import { cacheWrite, packKey, readCachedPack } from "../../bridge/memory";
import { logFailed } from "../../lib/values";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { count, packCounts } from "../../shared/ui/format";
import { SoundList } from "../../shared/ui/SoundList";
import { errorText } from "../../lib/values";
import { useBrowse } from "./browseData";
import { categoryAfterClick, categoryRows } from "./categoryTabs";
import { buildFolderTree, findNode, inFolder, startNode, trail, type FolderNode } from "./folderTree";
import { coverOf, UpdatedBadge } from "./PackCard";

type Loaded = { pack: Pack; samples: Sample[] };

function usePackData(packId: number) {
  const { bridge, catalog, model } = useMain();
  const [data, setData] = useState<Loaded | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    let arrived = false;
    setFailed(null);
    void readCachedPack(bridge, packId).then((cached) => {
      if (current && cached && !arrived) setData((shown) => shown ?? cached);
    });
    catalog.pack(packId).then(
      (fresh) => {
        arrived = true;
        if (!current) return;
        model.rememberPacks([fresh.pack]);
        setData(fresh);
        cacheWrite(bridge, packKey(packId), fresh);
      },
      (e) => {
        arrived = true;
        if (current) setFailed(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [packId, attempt]);
  return { data, failed, retry: () => setAttempt((n) => n + 1) };
}

export function PackView() {
  const { model } = useMain();
  const view = model.view.value;
  if (view.kind !== "pack") return null;
  return <PackPage key={view.packId} packId={view.packId} folder={view.folder} />;
}

function PackPage({ packId, folder }: { packId: number; folder?: string }) {
  const { data, failed, retry } = usePackData(packId);
  if (!data) {
    if (failed) return <ErrorRetry message={failed} onRetry={retry} />;
    return <p class="empty-state">Loading pack…</p>;
  }
  return <PackContent pack={data.pack} samples={data.samples} folder={folder} />;
}

function PackContent({ pack, samples, folder }: { pack: Pack; samples: Sample[]; folder?: string }) {
  const { model, store } = useMain();
  const [includeSub, setIncludeSub] = useState(false);
  const query = model.query.value;
  const tree = useMemo(() => buildFolderTree(samples.map((s) => s.folder), pack.name), [samples, pack.name]);
  const hasFolders = tree.children.length > 0;
  const mode = hasFolders ? store.slices.prefs.value.packView : "categories";
  const start = startNode(tree);
  const node = (folder !== undefined && findNode(tree, folder)) || start;
  const subIncluded = includeSub || node.direct === 0 || query.trim() !== "";

  const shown = useMemo(
    () => (mode === "folders" ? samples.filter((s) => inFolder(s.folder, node.path, subIncluded)) : samples),
    [samples, mode, node, subIncluded],
  );

  return (
    <section class="view pack-page">
      <PackHeader pack={pack} samples={samples} />
      {hasFolders && (
        <div class="segmented" role="group" aria-label="Browse by">
          {(["folders", "categories"] as const).map((m) => (
            <button key={m} class={mode === m ? "on" : ""} aria-pressed={mode === m} onClick={() => store.setPrefs({ packView: m })}>
              {m === "folders" ? "Folders" : "Categories"}
            </button>
          ))}
        </div>
      )}
      {mode === "folders" ? (
        <FolderBrowser pack={pack} start={start} node={node} includeSub={includeSub} onIncludeSub={setIncludeSub} />
      ) : (
        <CategoryTabs categories={pack.categories} samples={samples} />
      )}
      {/* The sound list slot. */}
      <SoundList sounds={shown} packPage receivedOrder emptyText="No sounds here yet." />
    </section>
  );
}

function PackHeader({ pack, samples }: { pack: Pack; samples: readonly Sample[] }) {
  const { model, catalog, now, downloads } = useMain();
  const browse = useBrowse();
  const genre = pack.genre.split(",")[0]?.trim() ?? "";
  const packFollow = { kind: "pack" as const, value: String(pack.id) };
  const genreFollow = { kind: "genre" as const, value: genre };
  const counts = [pack.sampleCount > 0 || pack.midiCount === 0 ? count(pack.sampleCount, "sound") : "", packCounts(pack)].filter(Boolean).join(" · ");
  return (
    <header class="pack-header">
      <Cover url={coverOf(catalog, pack)} name={pack.name} size={132} />
      <div class="pack-header-text">
        <div class="eyebrow">{pack.genre ? `Pack · ${pack.genre}` : "Pack"}</div>
        <h1>
          {pack.name} {isPackUpdated(pack, now()) && <UpdatedBadge />}
        </h1>
        <p class="muted">{counts}</p>
        {pack.description && <p class="pack-description">{pack.description}</p>}
        <div class="pack-actions">
          {pack.midiCount > 0 && (
            <button class="secondary" onClick={() => model.open({ kind: "midiPack", packId: pack.id })}>
              {`${pack.midiCount.toLocaleString("en-US")} MIDI`}
            </button>
          )}
          {pack.hasDemo && <DemoButton packId={pack.id} />}
          {samples.length > 0 && (
            <button class="secondary" onClick={() => downloads.downloadPack(pack.name, samples) && (model.downloadsOpen.value = true)}>
              Download pack
            </button>
          )}
          <button class={browse.isFollowing(packFollow) ? "secondary on" : "secondary"} onClick={() => void browse.toggleFollow(packFollow)}>
            {browse.isFollowing(packFollow) ? "★ Following" : "☆ Follow pack"}
          </button>
          {genre && (
            <button class={browse.isFollowing(genreFollow) ? "secondary on" : "secondary"} onClick={() => void browse.toggleFollow(genreFollow)}>
              {browse.isFollowing(genreFollow) ? `★ ${genre}` : `☆ ${genre}`}
            </button>
          )}
          <button class="secondary" onClick={() => model.openDialog({ kind: "report", packId: pack.id, name: pack.name })}>
            Report
          </button>
        </div>
      </div>
    </header>
  );
}

export const DEMO_MISSING = "This pack has no demo to play.";
export const DEMO_FAILED = "The demo could not be played. Check your internet connection and try again.";

/** Plays the pack's demo in the page's own audio player; the preview stops first. */
function DemoButton({ packId }: { packId: number }) {
  const { model, bridge, catalog } = useMain();
  const [playing, setPlaying] = useState(false);
  const audio = useRef<HTMLAudioElement | null>(null);
  const stopDemo = () => {
    audio.current?.pause();
    audio.current = null;
    setPlaying(false);
  };
  useEffect(() => stopDemo, []);
  // A preview asked to play stops the demo (each play sets a new now-playing record).
  useEffect(() => {
    const playingAtStart = model.nowPlaying.peek();
    return model.nowPlaying.subscribe((sound) => {
      if (sound !== playingAtStart) stopDemo();
    });
  }, []);
  const start = async () => {
    bridge.stop().catch((e) => logFailed("stop", e));
    let url: string;
    try {
      url = await catalog.demoUrl(packId);
    } catch (e) {
      stopDemo();
      model.showError(e);
      return;
    }
    stopDemo();
    if (!url) {
      model.showError(DEMO_MISSING);
      return;
    }
    // The media element's own errors are not sentences a producer can act on.
    const failed = (e?: unknown) => {
      if (e !== undefined) logFailed("pack demo", e);
      if (audio.current !== player) return;
      stopDemo();
      model.showError(DEMO_FAILED);
    };
    const player = new Audio(url);
    player.onended = stopDemo;
    player.onerror = () => failed();
    audio.current = player;
    setPlaying(true);
    await player.play().catch(failed);
  };
  return (
    <button class="secondary" onClick={() => (playing ? stopDemo() : void start())}>
      {playing ? "■ Stop demo" : "▶ Play demo"}
    </button>
  );
}

function FolderBrowser(props: { pack: Pack; start: FolderNode; node: FolderNode; includeSub: boolean; onIncludeSub: (on: boolean) => void }) {
  const { model } = useMain();
  const { pack, start, node } = props;
  const openFolder = (path: string) => model.open({ kind: "pack", packId: pack.id, folder: path }, model.filters.peek());
  const steps = trail(start, node);
  const folderCount = (n: FolderNode) => (n.children.length > 0 ? ` · ${count(n.children.length, "folder")}` : "");
  return (
    <div class="folder-browser">
      <nav class="breadcrumb" aria-label="Folders">
        {steps.map((n, i) =>
          i < steps.length - 1 ? (
            <span key={n.path}>
              <button class="link" onClick={() => openFolder(n.path)}>
                {n.path === "" ? pack.name : n.name}
              </button>
              <span class="crumb-sep"> / </span>
            </span>
          ) : (
            <strong key={n.path}>{n.path === "" ? pack.name : n.name}</strong>
          ),
        )}
      </nav>
      <div class="folder-facts">
        {node.children.length > 0 && node.direct === 0 && <span class="muted">All sounds in these folders</span>}
        {node.children.length > 0 && node.direct > 0 && (
          <label title="Also list the sounds in the folders inside this one">
            <input type="checkbox" checked={props.includeSub} onChange={(e) => props.onIncludeSub(e.currentTarget.checked)} /> Include sub-folders
          </label>
        )}
        <span class="muted">{count(node.total, "sound")}</span>
      </div>
      {node.children.length > 0 && (
        <div class="folder-grid">
          {node.children.map((c) => (
            <button key={c.path} class="folder-card" onClick={() => openFolder(c.path)}>
              <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" fill="currentColor" class="folder-icon">
                <path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
              </svg>
              <strong>{c.name}</strong>
              <span class="muted">
                {count(c.total, "sound")}
                {folderCount(c)}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function CategoryTabs({ categories, samples }: { categories: readonly string[]; samples: readonly Sample[] }) {
  const { model } = useMain();
  const selected = model.filters.value.category;
  const rows = useMemo(() => categoryRows(categories, samples.map((s) => s.category), selected), [categories, samples, selected]);
  return (
    <div class="category-tabs">
      {rows.map((row) => (
        <div class="tab-row" role="tablist" key={row.parent}>
          <button role="tab" aria-selected={row.active === ""} class={row.active === "" ? "tab on" : "tab"} onClick={() => model.setFilters({ category: row.parent })}>
            {row.allLabel} <span class="tab-count">{row.allCount}</span>
          </button>
          {row.tabs.map((t) => (
            <button
              role="tab"
              key={t.value}
              aria-selected={row.active === t.value}
              class={row.active === t.value ? "tab on" : "tab"}
              onClick={() => model.setFilters({ category: categoryAfterClick(selected, t.value) })}
            >
              {t.label} <span class="tab-count">{t.count}</span>
              {t.hasChildren && " ›"}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}
