// "My folders": the producer's own sample folders, each with its count and scan
// state, and their sounds in the standard sound list (filtered, sorted and paged
// by the native index), where they play, sync, shift key and drag like any sound.
import { signal, useSignalEffect } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import type { FoldersState } from "../../bridge/folders";
import { normaliseFolders } from "../../bridge/folders";
import { useMain } from "../../shared/main";
import { createPagedList } from "../../shared/paged";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { SoundList } from "../../shared/ui/SoundList";
import { ViewHeader } from "../browse/ViewHeader";
import { folderQuery, folderStatusText, stillScanning } from "./folderQuery";
import "./folders.css";

export const FOLDER_PAGE = 100;
/** How often the folders are asked again while a scan runs. */
export const FOLDER_POLL_MS = 1000;

export function FoldersView() {
  const { model, bridge } = useMain();
  const state = useMemo(() => signal<FoldersState>(normaliseFolders(null)), []);
  const chosenFolder = useMemo(() => signal(0), []);
  const list = useMemo(
    () =>
      createPagedList<Sample>(async (key, offset) => {
        const [query] = JSON.parse(key) as [Record<string, unknown>, number];
        const page = await bridge.queryFolderSounds({ ...query, offset, limit: FOLDER_PAGE });
        return { items: page.sounds, hasMore: offset + page.sounds.length < page.total };
      }, { keepWhileLoading: true }),
    [],
  );

  const refresh = async () => {
    try {
      state.value = await bridge.getFolders();
    } catch (e) {
      model.showError(e);
    }
  };

  // Asked once on opening, then every second while a scan runs.
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      await refresh();
      if (!stopped && stillScanning(state.peek())) timer = setTimeout(tick, FOLDER_POLL_MS);
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);

  // The native side tells of each burst of changes (a scan's progress, files changed on disk).
  useEffect(() => bridge.subscribe("foldersChanged", () => void refresh()), []);

  // The list follows the search, filters, sort, chosen folder and every change of the index.
  useSignalEffect(() => {
    const query = folderQuery(chosenFolder.value, model.catalogQuery.value, model.filters.value, model.sort.value);
    list.setKey(JSON.stringify([query, state.value.changes]));
  });

  const add = async () => {
    try {
      const added = await bridge.addFolder();
      if (added === null) return;
      if (!added.ok) model.showError(added.error || "That folder cannot be added.");
      state.value = added.state;
      if (added.ok) void refreshUntilDone();
    } catch (e) {
      model.showError(e);
    }
  };
  const refreshUntilDone = async () => {
    await refresh();
    if (stillScanning(state.peek())) setTimeout(() => void refreshUntilDone(), FOLDER_POLL_MS);
  };
  const act = async (done: Promise<boolean>) => {
    try {
      await done;
    } catch (e) {
      model.showError(e);
    }
    void refreshUntilDone();
  };

  const s = state.value;
  const items = list.items.value;
  const busy = stillScanning(s) && s.folders.length > 0;
  return (
    <section class="view folders-view">
      <ViewHeader
        title="My folders"
        subtitle="Your own sample folders, scanned for tempo, key and type. Nothing in them is ever changed."
        actions={
          <>
            {busy && (
              <button type="button" class="secondary" onClick={() => void act(bridge.setFoldersPaused(!s.paused))}>
                {s.paused ? "Resume scan" : "Pause scan"}
              </button>
            )}
            <button type="button" class="primary" onClick={() => void add()}>
              Add folder…
            </button>
          </>
        }
      />
      {s.note && <p class="muted folder-note">{s.note}</p>}
      {s.folders.length === 0 ? (
        <p class="empty-state">{s.ready ? "Add a folder of your own sounds to browse them here." : "Opening your folders…"}</p>
      ) : (
        <ul class="folder-list" aria-label="Folders">
          <li class={chosenFolder.value === 0 ? "folder-item on" : "folder-item"}>
            <button type="button" class="folder-pick" aria-pressed={chosenFolder.value === 0} onClick={() => (chosenFolder.value = 0)}>
              <span class="folder-name">All folders</span>
            </button>
          </li>
          {s.folders.map((f) => (
            <li key={f.id} class={chosenFolder.value === f.id ? "folder-item on" : "folder-item"} data-state={f.state}>
              <button type="button" class="folder-pick" aria-pressed={chosenFolder.value === f.id} title={f.path} onClick={() => (chosenFolder.value = f.id)}>
                <span class="folder-name">{f.name}</span>
                <span class="folder-status muted">{folderStatusText(f, s)}</span>
              </button>
              <button type="button" class="icon" aria-label={`Rescan ${f.name}`} title="Rescan" onClick={() => void act(bridge.rescanFolder(f.id))}>
                ↻
              </button>
              <button
                type="button"
                class="icon"
                aria-label={`Remove ${f.name}`}
                title="Remove from the list (the files stay)"
                onClick={() => {
                  if (chosenFolder.peek() === f.id) chosenFolder.value = 0;
                  void act(bridge.removeFolder(f.id));
                }}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      {items.length === 0 && list.error.value ? (
        <ErrorRetry message={list.error.value} onRetry={list.retry} />
      ) : (
        s.folders.length > 0 && (
          <SoundList
            sounds={items}
            source="catalog"
            hasMore={list.hasMore.value}
            loading={list.loading.value}
            stale={list.stale.value}
            onEnd={list.loadMore}
            emptyText={busy ? "Scanning — sounds appear here as they are found." : "No sounds in these folders."}
          />
        )
      )}
    </section>
  );
}
