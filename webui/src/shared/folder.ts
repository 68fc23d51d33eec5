// The downloads folder opened from anywhere in the window.

export const FOLDER_NOT_OPENED = "The downloads folder could not be opened.";

/** "Show downloads folder": false from the native side is reported, not ignored. */
export async function showDownloadsFolder(reveal: () => Promise<boolean>, showError: (message: string) => void): Promise<void> {
  const opened = await reveal().catch(() => false);
  if (!opened) showError(FOLDER_NOT_OPENED);
}
