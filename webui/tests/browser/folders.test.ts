// "My folders" in the built page: the native side's folder functions answered by
// a double with a folder of two analysed sounds.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { NATIVE_FUNCTIONS, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

const FOLDER_FUNCTIONS = ["getFolders", "addFolder", "removeFolder", "rescanFolder", "setFoldersPaused", "queryFolderSounds", "setSoundCorrection"];

const SOUNDS = [
  { id: "u1", folderId: 1, name: "groove", fileName: "groove.wav", path: "/home/me/Loops/groove.wav", type: "loop", loop: true, bpm: 124, key: "Am", duration: 3.87, peaks: "" },
  { id: "u2", folderId: 1, name: "Kick", fileName: "Kick.wav", path: "/home/me/Loops/Drums/Kick.wav", type: "oneshot", loop: false, bpm: null, key: null, duration: 1.5, peaks: "" },
];

/** The native side with one folder that the chooser adds, scanned at once. */
class FolderSide extends NativeSide {
  folders: { id: number; path: string; name: string; state: string; sounds: number; problems: number }[] = [];
  functions = [...NATIVE_FUNCTIONS, ...FOLDER_FUNCTIONS];

  answer(name: string, params: unknown[]): unknown {
    if (!FOLDER_FUNCTIONS.includes(name)) return super.answer(name, params);
    const result = this.folderAnswer(name, params);
    this.calls.push({ name, params, result });
    return result;
  }

  state() {
    return { ready: true, busy: false, paused: false, currentFolder: "", filesSeen: 0, filesToAnalyse: 0, filesAnalysed: 0, note: "", changes: this.folders.length, folders: this.folders };
  }

  private folderAnswer(name: string, p: unknown[]): unknown {
    switch (name) {
      case "getFolders":
        return this.state();
      case "addFolder":
        this.folders = [{ id: 1, path: "/home/me/Loops", name: "Loops", state: "ready", sounds: 2, problems: 0 }];
        return { ok: true, id: 1, error: "", state: this.state() };
      case "removeFolder":
        this.folders = this.folders.filter((f) => f.id !== p[0]);
        return true;
      case "queryFolderSounds": {
        const q = p[0] as { type?: string };
        const shown = this.folders.length === 0 ? [] : SOUNDS.filter((s) => !q.type || s.type === q.type);
        return { total: shown.length, sounds: shown };
      }
      default:
        return true;
    }
  }
}

describe("my folders", () => {
  it("adds a folder, lists its sounds to play with their own tempo, filters, sorts, drags and removes it", async () => {
    const native = new FolderSide({ token: h.ada.token });
    const page = await h.open(native);
    await page.setViewportSize({ width: 1280, height: 800 });
    // Nothing is asked of the folders before their view opens.
    await page.locator('[data-nav="folders"]').waitFor();
    expect(native.named("getFolders")).toHaveLength(0);
    await page.locator('[data-nav="folders"]').click();
    await page.getByText("Add a folder of your own sounds").waitFor();

    await page.getByRole("button", { name: "Add folder…" }).click();
    await page.locator(".folder-item", { hasText: "Loops" }).getByText("2 sounds").waitFor();
    await page.locator(".sound-row").nth(1).waitFor();
    expect(await page.locator(".sound-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.id))).toEqual(["u1", "u2"]);

    // A click plays it through the preview path, with its analysed tempo for Sync.
    await page.locator('.sound-row[data-id="u1"] .sound-name strong').click();
    await expect.poll(() => native.named("play").at(-1)?.[0]).toBe("u1");
    expect(native.named("setPlayOptions").at(-1)?.[0]).toMatchObject({ soundBpm: 124 });

    // Filters and the header's sort reach the index's query.
    await page.getByRole("group", { name: "Type" }).getByRole("button", { name: "Loops" }).click();
    await expect.poll(() => native.named("queryFolderSounds").at(-1)?.[0]).toMatchObject({ type: "loop" });
    await expect.poll(() => page.locator(".sound-row").count()).toBe(1);
    await page.locator(".sort-head", { hasText: "BPM" }).click();
    await expect.poll(() => native.named("queryFolderSounds").at(-1)?.[0]).toMatchObject({ sort: "bpm", descending: false, type: "loop" });

    // A drag takes the file itself.
    const row = page.locator('.sound-row[data-id="u1"] .sound-name strong');
    const box = (await row.boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 5, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => native.named("dragFile").at(-1)?.[0]).toBe("/home/me/Loops/groove.wav");

    // Its menu shows the file where it lies.
    await page.locator('.sound-row[data-id="u1"] [data-act="menu"]').click();
    await page.getByRole("menuitem", { name: "Show file" }).click();
    await expect.poll(() => native.named("revealFile").at(-1)?.[0]).toBe("/home/me/Loops/groove.wav");

    await page.getByRole("button", { name: "Remove Loops" }).click();
    await expect.poll(() => native.named("removeFolder").at(-1)?.[0]).toBe(1);
    await page.getByText("Add a folder of your own sounds").waitFor();
  });
});
