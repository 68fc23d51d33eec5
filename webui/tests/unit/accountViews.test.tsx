// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import "@preact/signals";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { createMainModel } from "../../src/model/mainModel";
import { createUserDataStore } from "../../src/userdata/store";
import { MainContext, type MainServices } from "../../src/shared/main";
import { LibraryDialog, FOLDER_CHANGED, FOLDER_REFUSED } from "../../src/features/account/LibraryDialog";
import { Banners } from "../../src/features/account/Banners";
import { SettingsDialog } from "../../src/features/account/SettingsDialog";
import type { AccountRecord } from "../../src/catalog/records";
import type { LibraryInfo } from "../../src/bridge/client";

afterEach(cleanup);

const info = (over: Partial<LibraryInfo> = {}): LibraryInfo => ({
  path: "/home/ada/Tallowmere",
  defaultPath: "/home/ada/Tallowmere",
  isDefault: true,
  freeBytes: 5 * 1024 ** 3,
  cacheBytes: 3 * 1024 ** 2,
  downloaded: 2,
  queued: 0,
  ...over,
});

async function services(bridge: Record<string, unknown>) {
  const model = createMainModel({ account: "ada@example.com", place: null, writePlace: () => {}, keyTarget: window });
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "ada@example.com" });
  await store.ready;
  const main = { model, store, bridge: { getDownloads: async () => [], ...bridge }, account: { email: "ada@example.com" } } as unknown as MainServices;
  const wrap = (children: ComponentChildren) => <MainContext.Provider value={main}>{children}</MainContext.Provider>;
  return { model, store, wrap };
}

describe("Library & storage", () => {
  it("shows where downloads go and what they take, and answers each folder action", async () => {
    const chooseLibraryFolder = vi
      .fn()
      .mockResolvedValueOnce(null) // cancelled: nothing changes
      .mockResolvedValueOnce({ ok: true, info: info({ path: "/mnt/samples", isDefault: false }) })
      .mockResolvedValueOnce({ ok: false, info: info({ path: "/mnt/samples", isDefault: false }) });
    const getLibraryInfo = vi.fn().mockResolvedValueOnce(info()).mockResolvedValueOnce(info({ cacheBytes: 0 }));
    const { wrap } = await services({ getLibraryInfo, chooseLibraryFolder, clearPreviewCache: async () => 7, resetLibraryFolder: async () => info() });
    render(wrap(<LibraryDialog onClose={() => {}} />));
    await screen.findByText("/home/ada/Tallowmere");
    expect(screen.getByText("5.0 GB")).toBeTruthy();
    expect(screen.getByText("3.0 MB")).toBeTruthy();
    expect(screen.queryByText("Use default")).toBeNull();

    fireEvent.click(screen.getByText("Change…"));
    await waitFor(() => expect(chooseLibraryFolder).toHaveBeenCalledTimes(1));
    expect(screen.queryByText(FOLDER_CHANGED)).toBeNull();
    fireEvent.click(screen.getByText("Change…"));
    await screen.findByText(FOLDER_CHANGED);
    expect(screen.getByText("/mnt/samples")).toBeTruthy();
    expect(screen.getByText("Use default")).toBeTruthy();
    fireEvent.click(screen.getByText("Change…"));
    await screen.findByText(FOLDER_REFUSED);

    fireEvent.click(screen.getByText("Clear preview cache"));
    await screen.findByText("Removed 7 cached previews. They download again when played.");
    expect((screen.getByText("Clear preview cache") as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a failure to read the library in the dialog", async () => {
    const { wrap } = await services({ getLibraryInfo: async () => Promise.reject(new Error("The library could not be read.")) });
    render(wrap(<LibraryDialog onClose={() => {}} />));
    await screen.findByText("The library could not be read.");
  });
});

describe("banners", () => {
  const account = (latest: string): AccountRecord => ({
    email: "ada@example.com",
    name: "Ada",
    app: { latest, updateUrl: "https://example.com/get" },
    announcements: [{ id: 9, title: "Sale", message: "Half off.", linkUrl: "https://example.com/sale", linkLabel: "", tone: "offer" }],
  });

  it("offer the update and the announcement until each is dismissed, opening links through the native side", async () => {
    const openUrl = vi.fn(async () => true);
    const { wrap, store } = await services({ openUrl });
    const { rerender } = render(wrap(<Banners account={account("0.5.0")} version="0.4.0" />));
    expect(screen.getByText("Tallowmere 0.5.0 is out.")).toBeTruthy();
    fireEvent.click(screen.getByText("Download update"));
    fireEvent.click(screen.getByText("Open"));
    expect(openUrl.mock.calls).toEqual([["https://example.com/get"], ["https://example.com/sale"]]);

    fireEvent.click(screen.getAllByLabelText("Dismiss")[0]);
    await waitFor(() => expect(screen.queryByText("Tallowmere 0.5.0 is out.")).toBeNull());
    // Dismissed under one id: a later version stays hidden too.
    rerender(wrap(<Banners account={account("0.6.0")} version="0.4.0" />));
    expect(screen.queryByText("Tallowmere 0.6.0 is out.")).toBeNull();
    fireEvent.click(screen.getByLabelText("Dismiss"));
    await waitFor(() => expect(screen.queryByText("Sale")).toBeNull());
    expect(store.slices.dismissed.value).toEqual([-1, 9]);
  });
});

describe("settings", () => {
  it("change the preferences they show", async () => {
    const { wrap, store } = await services({});
    render(wrap(<SettingsDialog onClose={() => {}} />));
    fireEvent.click(screen.getByText("Light"));
    fireEvent.input(screen.getByLabelText("Interface size"), { target: { value: "1.25" } });
    fireEvent.change(screen.getByLabelText("Download sounds when I preview them"), { target: { checked: true } });
    await waitFor(() => expect(screen.getByText("125%")).toBeTruthy());
    expect(store.slices.prefs.value).toMatchObject({ theme: "light", scale: 1.25, autoDownload: true });
  });
});

describe("dialogs and the focus", () => {
  it("keep Tab and Shift+Tab inside while open, and give the focus back to their opener", async () => {
    const { model, wrap } = await services({});
    const { Dialog } = await import("../../src/shared/ui/Dialog");
    const { useState } = await import("preact/hooks");
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Open it</button>
          {open && (
            <Dialog title="Name it" confirm="Save" onConfirm={() => setOpen(false)} onClose={() => setOpen(false)}>
              <input aria-label="Name" />
            </Dialog>
          )}
        </>
      );
    }
    render(wrap(<Opener />));
    const opener = screen.getByRole("button", { name: "Open it" });
    opener.focus();
    fireEvent.click(opener);
    const field = await screen.findByRole("textbox", { name: "Name" });
    await waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.keyDown(field, { key: "Tab", shiftKey: true });
    const save = screen.getByRole("button", { name: "Save" });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(opener);
    model.dispose();
  });
});
