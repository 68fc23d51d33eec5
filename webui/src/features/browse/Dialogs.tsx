// The dialogs of the browse views: collections, saving a search, "What's new".
import { useState } from "preact/hooks";
import type { Dialog as DialogState } from "../../model/mainModel";
import { useMain } from "../../shared/main";
import { Dialog } from "../../shared/ui/Dialog";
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
    default:
      return null; // the account feature's dialogs
  }
}
