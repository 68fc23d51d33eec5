// The user's own lists: likes, recently played, downloaded, one collection.
import { useEffect } from "preact/hooks";
import { showDownloadsFolder } from "../../shared/folder";
import { useMain } from "../../shared/main";
import { count } from "../../shared/ui/format";
import { SoundList } from "../../shared/ui/SoundList";
import type { Sample } from "../../catalog/records";
import { useBrowse } from "./browseData";
import { ViewHeader } from "./ViewHeader";

function Listed(props: { sounds: readonly Sample[]; emptyText: string; receivedOrder?: boolean; collectionId?: string }) {
  return <SoundList {...props} />;
}

export function LikesView() {
  const { store } = useMain();
  const likes = store.slices.likes.value;
  return (
    <section class="view">
      <ViewHeader title="Likes" subtitle={count(likes.length, "liked sound")} />
      <Listed sounds={likes} emptyText="Sounds you like show up here. Click the ♡ on any sound." />
    </section>
  );
}

export function RecentView() {
  const { store } = useMain();
  const recent = store.slices.recent.value;
  return (
    <section class="view">
      <ViewHeader
        title="Recently played"
        subtitle={`${count(recent.length, "sound")}, newest first`}
        actions={
          recent.length > 0 && (
            <button class="secondary" onClick={() => store.clearRecent()}>
              Clear
            </button>
          )
        }
      />
      <Listed sounds={recent} receivedOrder emptyText="Sounds you play show up here." />
    </section>
  );
}

export function DownloadedView() {
  const { bridge, model } = useMain();
  const browse = useBrowse();
  const here = browse.downloadedHere.value;
  return (
    <section class="view">
      <ViewHeader
        title="Downloaded"
        subtitle={`${count(here.length, "sound")} on this computer — they work without internet`}
        actions={
          <>
            <button class="secondary" onClick={() => void showDownloadsFolder(() => bridge.revealLibrary(), model.showError)}>
              Open folder
            </button>
            <button class="secondary" onClick={() => model.openDialog({ kind: "library" })}>
              Library & storage…
            </button>
          </>
        }
      />
      <Listed sounds={here} emptyText="Sounds you download show up here — and work without internet." />
    </section>
  );
}

export function CollectionView() {
  const { model, store } = useMain();
  const view = model.view.value;
  const collection = view.kind === "collection" ? store.slices.collections.value.find((c) => c.id === view.id) : undefined;
  // A collection that no longer exists (deleted here or in another window) gives way to the sounds view.
  useEffect(() => {
    if (view.kind === "collection" && !collection) model.replaceView({ kind: "sounds" });
  }, [collection, view]);
  if (!collection) return null;
  return (
    <section class="view">
      <ViewHeader
        eyebrow="Collection"
        title={collection.name}
        actions={
          <>
            <button class="secondary" onClick={() => model.openDialog({ kind: "renameCollection", id: collection.id })}>
              Rename
            </button>
            <button class="secondary" onClick={() => model.openDialog({ kind: "deleteCollection", id: collection.id })}>
              Delete
            </button>
          </>
        }
      />
      <Listed sounds={collection.samples} collectionId={collection.id} emptyText="This collection is empty. Add sounds from the ⋮ menu." />
    </section>
  );
}
