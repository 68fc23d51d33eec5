// The dialogs of the browse views: collections, saving a search, reporting a pack.
import { useState } from "preact/hooks";
import { errorText } from "../../lib/values";
import type { Dialog as DialogState } from "../../model/mainModel";
import { useMain } from "../../shared/main";
import { Dialog } from "../../shared/ui/Dialog";
import { Spinner } from "../../shared/ui/Spinner";
import { WhatsNewPanel } from "./WhatsNew";

const NAME_MAX = 80;
export const SAVED_SEARCH_TOAST = "Saved — find it in the sidebar";

function NameDialog(props: { title: string; confirm: string; initial: string; onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState(props.initial);
  return (
    <Dialog title={props.title} confirm={props.confirm} confirmDisabled={name.trim() === ""} onConfirm={() => props.onSave(name.trim())} onClose={props.onClose}>
      <input class="field" type="text" placeholder="Collection name" maxLength={NAME_MAX} value={name} onInput={(e) => setName(e.currentTarget.value)} />
    </Dialog>
  );
}

/** The initial name of a saved search: the search text, else the category's last step, else "My search". */
export function savedSearchName(query: string, category: string): string {
  const lastStep = category.split("/").map((s) => s.trim()).filter(Boolean).at(-1);
  return query.trim() || lastStep || "My search";
}

function SaveSearchDialog({ onClose }: { onClose: () => void }) {
  const { model, store } = useMain();
  const [name, setName] = useState(() => savedSearchName(model.query.peek(), model.filters.peek().category));
  return (
    <Dialog
      title="Save this search"
      confirm="Save"
      confirmDisabled={name.trim() === ""}
      onClose={onClose}
      onConfirm={() => {
        store.saveSearch(name, model.query.peek().trim(), { ...model.filters.peek() });
        onClose();
        model.showToast(SAVED_SEARCH_TOAST);
      }}
    >
      <input class="field" type="text" maxLength={NAME_MAX} value={name} onInput={(e) => setName(e.currentTarget.value)} />
    </Dialog>
  );
}

const REPORT_KINDS: [string, string][] = [
  ["bug", "Something doesn't work"],
  ["wrong_category", "Wrong category / BPM / key"],
  ["bad_sound", "Bad sound (noise, clipping, silent)"],
  ["idea", "Idea or wish"],
  ["other", "Something else"],
];

function ReportPackDialog({ packId, name, onClose }: { packId: number; name: string; onClose: () => void }) {
  const { model, catalog } = useMain();
  const [kind, setKind] = useState("bad_sound");
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const send = async () => {
    setSending(true);
    setFailure(null);
    try {
      await catalog.feedback({ kind, message: message.trim(), packId });
      onClose();
      model.showToast("Thanks! We'll look at it.");
    } catch (e) {
      setFailure(errorText(e));
      setSending(false);
    }
  };
  return (
    <Dialog title={`Report: ${name}`} confirm="Send" confirmDisabled={sending || message.trim() === ""} onConfirm={() => void send()} onClose={onClose}>
      <label class="field-label">
        What is it about?
        <select class="field" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
          {REPORT_KINDS.map(([value, label]) => (
            <option value={value} key={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <textarea class="field" rows={4} maxLength={2000} placeholder="Tell us what happened or what you'd like" value={message} onInput={(e) => setMessage(e.currentTarget.value)} />
      {sending && <Spinner label="Sending" />}
      {failure && <p class="alert">{failure}</p>}
    </Dialog>
  );
}

export function BrowseDialogs({ dialog }: { dialog: DialogState }) {
  const { model, store } = useMain();
  const close = () => model.closeDialog();
  switch (dialog.kind) {
    case "newCollection":
      return (
        <NameDialog
          title="New collection"
          confirm="Create"
          initial=""
          onClose={close}
          onSave={(name) => {
            const id = store.createCollection(name);
            for (const s of dialog.samples ?? []) store.addToCollection(id, s as never);
            close();
          }}
        />
      );
    case "renameCollection": {
      const current = store.slices.collections.peek().find((c) => c.id === dialog.id);
      if (!current) return null;
      return (
        <NameDialog
          title="Rename collection"
          confirm="Save"
          initial={current.name}
          onClose={close}
          onSave={(name) => {
            store.renameCollection(dialog.id, name);
            close();
          }}
        />
      );
    }
    case "deleteCollection": {
      const current = store.slices.collections.peek().find((c) => c.id === dialog.id);
      if (!current) return null;
      return (
        <Dialog
          title="Delete collection"
          confirm="Delete"
          danger
          onClose={close}
          onConfirm={() => {
            store.deleteCollection(dialog.id);
            close();
          }}
        >
          <p>{`Delete "${current.name}"? Downloaded files stay on your computer.`}</p>
        </Dialog>
      );
    }
    case "saveSearch":
      return <SaveSearchDialog onClose={close} />;
    case "whatsNew":
      return <WhatsNewPanel onClose={close} />;
    case "report":
      return <ReportPackDialog packId={dialog.packId} name={dialog.name} onClose={close} />;
  }
}
