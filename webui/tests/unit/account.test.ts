import { describe, expect, it, vi } from "vitest";
import { isNewerVersion } from "../../src/features/account/version";
import { checkForUpdates, showDownloadsFolder, FOLDER_NOT_OPENED } from "../../src/features/account/accountActions";
import type { AccountRecord } from "../../src/catalog/records";

describe("version comparison", () => {
  it.each([
    ["1.10", "1.9", true],
    ["1.2", "1.2.0", false],
    ["1.2.0", "1.2", false],
    ["1.2.1", "1.2", true],
    ["2.0-beta", "1.0", false],
    ["", "0.4.0", false],
    ["0.4.0", "", false],
    ["1..2", "1.1", false],
    ["0.3.9", "0.4.0", false],
    ["10.0.0", "9.99.99", true],
  ])("%s against %s is newer: %s", (latest, current, newer) => {
    expect(isNewerVersion(latest, current)).toBe(newer);
  });
});

const account = (latest: string, updateUrl = ""): AccountRecord => ({ email: "a@b.c", name: "", app: { latest, updateUrl }, announcements: [] });

describe("account menu actions", () => {
  it("Check for updates opens the download of a newer version, else confirms the running one", async () => {
    const toast = vi.fn();
    const openUrl = vi.fn(async () => true);
    await checkForUpdates({ rereadAccount: async () => account("0.5.0", "https://example.com/get"), openUrl, version: "0.4.0", toast });
    expect(openUrl).toHaveBeenCalledWith("https://example.com/get");
    expect(toast).toHaveBeenLastCalledWith("Tallowmere 0.5.0 is out — the download opens in your browser.");

    openUrl.mockClear();
    await checkForUpdates({ rereadAccount: async () => account("0.4.0", "https://example.com/get"), openUrl, version: "0.4.0", toast });
    expect(openUrl).not.toHaveBeenCalled();
    expect(toast).toHaveBeenLastCalledWith("You have the latest version (0.4.0).");

    await checkForUpdates({ rereadAccount: async () => null, openUrl, version: "0.4.0", toast });
    expect(toast).toHaveBeenLastCalledWith("You have the latest version (0.4.0).");
  });

  it("Show downloads folder reports a folder that could not be opened", async () => {
    for (const reveal of [async () => false, async () => Promise.reject(new Error("gone"))]) {
      const showError = vi.fn();
      await showDownloadsFolder(reveal, showError);
      expect(showError).toHaveBeenCalledWith(FOLDER_NOT_OPENED);
    }
    const showError = vi.fn();
    await showDownloadsFolder(async () => true, showError);
    expect(showError).not.toHaveBeenCalled();
  });
});
