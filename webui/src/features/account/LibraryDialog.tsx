// "Library & storage": where downloads go, what they and the preview cache take,
// and the folder actions. Every action disables the buttons until it answers.
import { useEffect, useState } from "preact/hooks";
import type { LibraryInfo } from "../../bridge/client";
import { errorText } from "../../lib/values";
import { useMain } from "../../shared/main";
import { Dialog } from "../../shared/ui/Dialog";
import { Spinner } from "../../shared/ui/Spinner";
import { size } from "../../shared/ui/format";

export const FOLDER_CHANGED = "New downloads go to this folder. Sounds already downloaded stay where they are.";
export const FOLDER_REFUSED = "Tallowmere can't write to that folder. Choose another one.";
export const cacheCleared = (n: number) => `Removed ${n} cached previews. They download again when played.`;

function Figure({ value, label }: { value: string; label: string }) {
  return (
    <div class="figure">
      <strong>{value}</strong>
      <span>{label}</span>
    </div>
  );
}

/** `syncing`: a "Sync all" runs or waits, and the button waits for it. */
export function LibraryDialog({ onClose, onSyncAll, syncing = false }: { onClose: () => void; onSyncAll?: () => void; syncing?: boolean }) {
  const { bridge, store } = useMain();
  const [info, setInfo] = useState<LibraryInfo | null>(null);
  const [onComputer, setOnComputer] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setMessage("");
    try {
      await action();
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void run(async () => setInfo(await bridge.getLibraryInfo()));
    bridge.getDownloads().then((ids) => setOnComputer(new Set(ids)), () => {});
  }, []);

  const here = store.slices.library.value.filter((s) => onComputer.has(s.id)).length;
  if (!info)
    return (
      <Dialog title="Library & storage" cancelLabel="Close" onClose={onClose}>
        {message ? <p class="alert">{message}</p> : <Spinner label="Loading" />}
      </Dialog>
    );
  return (
    <Dialog title="Library & storage" cancelLabel="Close" onClose={onClose} wide>
      <div class="library-folder">
        <span class="muted">Downloads go to</span>
        <code title={info.path}>{info.path}</code>
        <div class="row-actions">
          <button type="button" class="secondary" disabled={busy} onClick={() => void run(async () => void (await bridge.revealLibrary()))}>
            Open
          </button>
          <button
            type="button"
            class="secondary"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                const chosen = await bridge.chooseLibraryFolder();
                if (!chosen) return;
                setInfo(chosen.info);
                setMessage(chosen.ok ? FOLDER_CHANGED : FOLDER_REFUSED);
              })
            }
          >
            Change…
          </button>
          {!info.isDefault && (
            <button type="button" class="secondary" disabled={busy} onClick={() => void run(async () => setInfo(await bridge.resetLibraryFolder()))}>
              Use default
            </button>
          )}
        </div>
      </div>
      <div class="figures">
        <Figure value={info.freeBytes > 0 ? size(info.freeBytes) : "—"} label="free on that drive" />
        <Figure value={String(Math.max(here, info.downloaded))} label="sounds downloaded" />
        <Figure value={size(info.cacheBytes)} label="preview cache" />
      </div>
      <div class="row-actions">
        <button
          type="button"
          class="secondary"
          disabled={busy || info.cacheBytes <= 0}
          onClick={() =>
            void run(async () => {
              const removed = await bridge.clearPreviewCache();
              setInfo(await bridge.getLibraryInfo());
              setMessage(cacheCleared(removed));
            })
          }
        >
          Clear preview cache
        </button>
        <button
          type="button"
          class="secondary"
          disabled={busy || !onSyncAll || syncing}
          title={syncing ? "Sync all is already running — see Downloads" : "Download every sound you've downloaded before (e.g. on a new computer)"}
          onClick={() => onSyncAll?.()}
        >
          Sync all to this computer
        </button>
      </div>
      <p class="muted">{`${here} downloaded sounds work without internet (Library › Downloaded). “Sync all” brings back every sound this account downloaded before.`}</p>
      {message && <p class="dialog-message">{message}</p>}
    </Dialog>
  );
}
