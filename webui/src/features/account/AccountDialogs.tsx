// The dialogs opened from the account menu, the settings button and the report buttons.
import type { Dialog as DialogState } from "../../model/mainModel";
import { useMain } from "../../shared/main";
import { FeedbackDialog } from "./FeedbackDialog";
import { LibraryDialog } from "./LibraryDialog";
import { SettingsDialog } from "./SettingsDialog";
import "./account.css";

export const ACCOUNT_DIALOGS = ["library", "settings", "feedback", "report"] as const;
type AccountDialog = Extract<DialogState, { kind: (typeof ACCOUNT_DIALOGS)[number] }>;

export function isAccountDialog(dialog: DialogState): dialog is AccountDialog {
  return (ACCOUNT_DIALOGS as readonly string[]).includes(dialog.kind);
}

export function AccountDialogs({ dialog, onSyncAll, syncing = false }: { dialog: AccountDialog; onSyncAll?: () => void; syncing?: boolean }) {
  const { model } = useMain();
  const close = () => model.closeDialog();
  switch (dialog.kind) {
    case "library":
      return <LibraryDialog onClose={close} onSyncAll={onSyncAll} syncing={syncing} />;
    case "settings":
      return <SettingsDialog onClose={close} />;
    case "feedback":
      return <FeedbackDialog about={dialog.about} initialKind={dialog.initialKind} onClose={close} />;
    case "report":
      return <FeedbackDialog about={{ label: dialog.name, packId: dialog.packId }} initialKind="bad_sound" onClose={close} />;
  }
}
