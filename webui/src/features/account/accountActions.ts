// Account-menu actions that are not dialogs: the update check and the downloads folder.
import type { AccountRecord } from "../../catalog/records";
import { isNewerVersion } from "./version";

export interface UpdateCheckDeps {
  /** Re-reads the account and answers it as it now stands. */
  rereadAccount: () => Promise<AccountRecord | null>;
  openUrl: (url: string) => Promise<boolean>;
  version: string;
  toast: (message: string) => void;
}

/** "Check for updates": a newer release opens its download link; otherwise the running version is confirmed. */
export async function checkForUpdates(deps: UpdateCheckDeps): Promise<void> {
  const account = await deps.rereadAccount();
  const latest = account?.app.latest ?? "";
  if (isNewerVersion(latest, deps.version)) {
    if (account?.app.updateUrl) await deps.openUrl(account.app.updateUrl).catch(() => false);
    deps.toast(`Tallowmere ${latest} is out — the download opens in your browser.`);
  } else {
    deps.toast(`You have the latest version (${deps.version}).`);
  }
}

export const FOLDER_NOT_OPENED = "The downloads folder could not be opened.";

/** "Show downloads folder": false from the native side is reported, not ignored. */
export async function showDownloadsFolder(reveal: () => Promise<boolean>, showError: (message: string) => void): Promise<void> {
  const opened = await reveal().catch(() => false);
  if (!opened) showError(FOLDER_NOT_OPENED);
}
