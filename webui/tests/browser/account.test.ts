// The account menu, its dialogs and the banners, against the bundled catalog service.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

async function openMain(native: NativeSide) {
  const page = await h.open(native);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".home-section").first().waitFor();
  return page;
}

describe("account menu", () => {
  it("opens Library & storage with the native side's figures, and changes the folder", async () => {
    const native = new NativeSide({ token: h.ada.token });
    native.nextFolderChoice = "/mnt/Samples 100%";
    const page = await openMain(native);
    await page.getByRole("button", { name: "Account menu" }).click();
    expect(await page.locator(".account-menu [role=menuitem]").allTextContents()).toEqual([
      "Library & storage…",
      "Settings & shortcuts…",
      "Send feedback…",
      "Check for updates",
      "Show downloads folder",
      "Sign out",
    ]);
    await page.getByRole("menuitem", { name: "Library & storage…" }).click();
    await page.locator(".library-folder code", { hasText: "/home/test/Tallowmere" }).waitFor();
    await page.getByRole("button", { name: "Change…" }).click();
    await page.locator(".library-folder code", { hasText: "/mnt/Samples 100%" }).waitFor();
    expect(await page.locator(".dialog-message").textContent()).toBe(
      "New downloads go to this folder. Sounds already downloaded stay where they are.",
    );
    await page.getByRole("button", { name: "Use default" }).click();
    await page.locator(".library-folder code", { hasText: "/home/test/Tallowmere" }).waitFor();
    await page.getByRole("button", { name: "Close" }).click();
    expect(await page.locator(".dialog").count()).toBe(0);
  });

  it("Sync all opens the downloads panel with its total from the start, and waits while it runs", async () => {
    const who = await h.newAccount("Syd", "dev-sync");
    const listed = await h.api("/v1/samples?limit=6", { token: who.token, deviceId: "dev-sync" });
    const ids = (listed.body.samples as { id: number }[]).map((s) => s.id);
    await h.api("/v1/download-links", { method: "POST", body: { ids }, token: who.token, deviceId: "dev-sync" });
    const native = new NativeSide({ token: who.token });
    native.deviceId = "dev-sync";
    native.downloadMode = "manual";
    const page = await openMain(native);
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Library & storage…" }).click();
    await page.getByRole("button", { name: "Sync all to this computer" }).click();
    const job = page.locator(".downloads-panel .job");
    await job.getByText("Sync all to this computer").waitFor();
    await expect.poll(() => job.locator(".job-count").textContent()).toBe(`0 / ${ids.length} sounds`);
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Library & storage…" }).click();
    expect(await page.getByRole("button", { name: "Sync all to this computer" }).isDisabled()).toBe(true);
    expect(await job.count()).toBe(1);
  });

  it("opens the settings from the top bar and with ?, and the theme applies to the page", async () => {
    const page = await openMain(new NativeSide({ token: h.ada.token }));
    // The top bar listens for "?" once it is drawn; a key pressed before then has no page to reach.
    await page.getByRole("button", { name: "Settings & shortcuts (?)" }).waitFor();
    await page.keyboard.press("?");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Settings & shortcuts (?)" }).click();
    await page.getByRole("button", { name: "Light" }).click();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await page.locator(".shortcuts dt").count()).toBe(12);
  });
});

describe("banners", () => {
  it("show the catalog's announcements, open their links through the native side, and stay dismissed", async () => {
    const native = new NativeSide({ token: h.ada.token });
    const page = await openMain(native);
    const offer = page.locator(".banner.announcement.offer");
    await offer.waitFor();
    await offer.getByRole("button").first().click();
    await expect.poll(() => native.opened.map((o) => o.url)).toEqual(["https://tallowmere.test/products"]);
    await offer.getByRole("button", { name: "Dismiss" }).click();
    await offer.waitFor({ state: "detached" });
    await page.reload();
    await page.locator(".home-section").first().waitFor();
    await page.locator(".banner.announcement.warning").waitFor();
    expect(await page.locator(".banner.announcement.offer").count()).toBe(0);
  });
});
