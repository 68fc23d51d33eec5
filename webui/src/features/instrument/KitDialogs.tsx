// The kit dialogs: naming a kit to save, and choosing a saved kit to delete.
import { useState } from "preact/hooks";
import type { Kit } from "../../userdata/document";
import { Dialog } from "../../shared/ui/Dialog";

export function SaveKitDialog({ onSave, onClose }: { onSave: (name: string) => void; onClose: () => void }) {
  const [name, setName] = useState("My kit");
  return (
    <Dialog
      title="Save kit"
      confirm="Save"
      confirmDisabled={name.trim() === ""}
      onConfirm={() => {
        onSave(name);
        onClose();
      }}
      onClose={onClose}
    >
      <label class="field-label">
        Name
        <input class="field" value={name} maxLength={80} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
    </Dialog>
  );
}

export function DeleteKitDialog({ kits, onDelete, onClose }: { kits: readonly Kit[]; onDelete: (id: string) => void; onClose: () => void }) {
  const [id, setId] = useState(kits[0]?.id ?? "");
  return (
    <Dialog
      title="Delete a kit"
      confirm="Delete"
      danger
      confirmDisabled={!kits.some((k) => k.id === id)}
      onConfirm={() => {
        onDelete(id);
        onClose();
      }}
      onClose={onClose}
    >
      <label class="field-label">
        Kit
        <select class="field" value={id} onChange={(e) => setId(e.currentTarget.value)}>
          {kits.map((k) => (
            <option key={k.id} value={k.id}>
              {k.name}
            </option>
          ))}
        </select>
      </label>
    </Dialog>
  );
}
