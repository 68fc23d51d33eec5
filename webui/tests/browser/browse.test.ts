// Flows of the main window's browse views against the bundled catalog service.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, startHarness, type Harness } from "./harness";

let h: Harness;
beforeAll(async () => (h = await startHarness()));
afterAll(() => h?.close());
afterEach(() => h.closePage());

/** Screenshots for looking at the views by eye, when TALLOWMERE_SHOTS is set. */
async function shot(page: Page, name: string) {
  if (!process.env.TALLOWMERE_SHOTS) return;
  const dir = path.join(DIST_TEST, "shots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

const signedIn = () => new NativeSide({ token: h.ada.token });
const nav = (page: Page, key: string) => page.locator(`[data-nav="${key}"]`);

async function openHome(native = signedIn()) {
  const page = await h.open(native);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator(".home-section").first().waitFor();
  return page;
}

describe("home", () => {
  it("shows the sidebar blocks and the catalog's home sections", async () => {
    const page = await openHome();
    await shot(page, "home");
    expect(await page.locator(".nav-head").allTextContents()).toEqual(expect.arrayContaining(["Browse", "Library", "Collections"]));
    expect(await page.locator(".nav-hint").textContent()).toBe("Save sounds into collections from the ⋮ menu.");
    expect(await nav(page, "packs").getAttribute("aria-current")).toBe("page");
    expect(await page.locator(".home-section").count()).toBeGreaterThan(1);
  });
});

async function placeView(native: NativeSide) {
  await expect.poll(() => native.uiState, { timeout: 3000 }).not.toBe("");
  const doc = JSON.parse(native.uiState);
  return doc.history.entries[doc.history.index].view;
}

describe("a pack", () => {
  it("opens from home with its header, follows it, and remembers the place", async () => {
    const native = signedIn();
    const page = await openHome(native);
    const card = page.locator(".featured-card").first();
    const packId = Number(await card.getAttribute("data-pack"));
    await card.click();
    await page.locator(".pack-header h1").waitFor();
    await shot(page, "pack");
    expect(await page.locator(".pack-header .eyebrow").textContent()).toMatch(/^Pack( · .+)?$/);
    expect(await nav(page, "packs").getAttribute("aria-current")).toBe("page");
    await expect.poll(() => placeView(native)).toEqual({ kind: "pack", packId });

    await page.getByRole("button", { name: "☆ Follow pack" }).click();
    await page.getByRole("button", { name: "★ Following" }).waitFor();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Following — new packs show under the 🔔");
    const follows = await h.api("/v1/follows", { token: h.ada.token });
    expect(follows.body.follows).toContainEqual({ kind: "pack", value: String(packId) });
    await page.getByRole("button", { name: "★ Following" }).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Unfollowed");

    await page.getByRole("button", { name: "Back" }).click();
    await page.locator(".home-section").first().waitFor();
    await page.getByRole("button", { name: "Forward" }).click();
    await page.locator(".pack-header").waitFor();
  });

  it("shows an error with Try again when the pack cannot be loaded, and loads it on retry", async () => {
    let fail = true;
    const native = signedIn();
    const page = await h.open(native, (req) => (fail && /^\/v1\/packs\/\d+$/.test(req.path) ? { status: 503, body: { error: { code: "busy", message: "Busy, try later." } } } : undefined));
    await page.locator(".featured-card").first().click();
    await page.getByText("Busy, try later.").waitFor();
    fail = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator(".pack-header").waitFor();
  });

  it("a view whose code fails to load offers Try again instead of spinning", async () => {
    let failing = true;
    const native = signedIn();
    const page = await h.open(native, undefined, {
      beforeLoad: (p) => p.route(/\/assets\/UserLists-[^/]+\.js$/, (route) => (failing ? route.abort() : route.continue())),
    });
    await page.locator(".home-section").first().waitFor();
    await nav(page, "likes").click();
    await page.getByRole("button", { name: "Try again" }).waitFor();
    expect(await page.locator(".error-retry p").textContent()).toMatch(/^This page could not be loaded/);
    failing = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("heading", { name: "Likes" }).waitFor();
    expect(await page.locator(".empty-state").textContent()).toBe("Sounds you like show up here. Click the ♡ on any sound.");
  });
});

describe("search", () => {
  it("searches packs from home and sounds catalog-wide with did-you-mean", async () => {
    const samples = await h.api("/v1/samples?limit=20", { token: h.ada.token });
    const word = (samples.body.samples as { name: string }[])
      .flatMap((s) => s.name.split(/[^A-Za-z]+/))
      .find((w) => w.length >= 5)!;
    const misspelt = word.slice(0, 2) + "q" + word.slice(2);
    const page = await openHome();
    await page.locator("#search").fill("zzzz-nothing");
    await page.getByText("No packs match your search.").waitFor();
    expect(await page.locator(".view-header h1").textContent()).toBe("Search packs");

    await nav(page, "sounds").click();
    expect(await page.locator("#search").inputValue()).toBe("");
    expect(await page.locator("#search").getAttribute("placeholder")).toBe("Search sounds");
    await page.locator("#search").fill(misspelt);
    const line = page.locator(".did-you-mean");
    await line.waitFor();
    expect(await line.textContent()).toMatch(new RegExp(`^Showing results for \\S+ — nothing matched “${misspelt}”\\.$`));
    expect(await page.locator(".sound-row").count()).toBeGreaterThan(0);
    await shot(page, "search");
    await page.getByRole("button", { name: "Save search" }).click();
    expect(await page.locator(".dialog input").inputValue()).toBe(misspelt);
    await page.locator(".dialog").getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Saved — find it in the sidebar");
    expect(await page.locator('[data-nav^="search:"]').textContent()).toContain(misspelt);
  });
});

describe("collections and What's new", () => {
  it("makes, renames and deletes a collection through its dialogs", async () => {
    const page = await openHome();
    await page.getByRole("button", { name: "New collection" }).click();
    const create = page.locator(".dialog").getByRole("button", { name: "Create" });
    expect(await create.isDisabled()).toBe(true);
    await page.locator(".dialog input").fill("  Drums for Friday ");
    await create.click();
    const item = page.locator('[data-nav^="collection:"]');
    await item.click();
    await page.getByRole("heading", { name: "Drums for Friday" }).waitFor();
    expect(await page.locator(".empty-state").textContent()).toBe("This collection is empty. Add sounds from the ⋮ menu.");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.locator(".dialog input").fill("Kicks");
    await page.keyboard.press("Escape");
    expect(await page.locator(".dialog").count()).toBe(0);
    await page.getByRole("button", { name: "Rename" }).click();
    await page.locator(".dialog input").fill("Kicks");
    await page.locator(".dialog").getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Kicks" }).waitFor();
    await page.getByRole("button", { name: "Delete" }).click();
    expect(await page.locator(".dialog p").textContent()).toBe('Delete "Kicks"? Downloaded files stay on your computer.');
    await page.locator(".dialog").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("heading", { name: "All Sounds" }).waitFor();
    expect(await page.locator(".nav-hint").textContent()).toBe("Save sounds into collections from the ⋮ menu.");
  });

  it("lists notifications for a followed genre, with the unread count cleared on opening", async () => {
    const account = await h.newAccount("Bea", "dev-1");
    const packs = await h.api("/v1/packs?limit=60", { token: account.token });
    const genre = (packs.body.packs as { genre: string }[]).map((p) => p.genre.split(",")[0].trim()).find(Boolean)!;
    await h.api("/v1/follows", { token: account.token, body: { kind: "genre", value: genre, on: true } });
    const page = await openHome(new NativeSide({ token: account.token }));
    const bell = page.getByRole("button", { name: /^What's new/ });
    await expect.poll(() => bell.getAttribute("aria-label")).toMatch(/^What's new \(\d+ unread\)$/);
    await bell.click();
    await page.getByRole("heading", { name: "What's new for you" }).waitFor();
    await shot(page, "whats-new");
    const first = page.locator(".notification").first();
    expect(await first.locator(".muted").textContent()).toMatch(/^(New .+|New sounds added) · (just now|\d+ h ago|\d+ d ago)$/);
    await first.click();
    await page.locator(".pack-header").waitFor();
    expect(await bell.getAttribute("aria-label")).toBe("What's new");
  });
});

describe("one account to the next", () => {
  it("does not carry the error banner over to the next account", async () => {
    // Signing out ends the token, so this test signs out an account of its own.
    const cy = await h.newAccount("Cy", "dev-1");
    const bea = await h.newAccount("Bea", "dev-1");
    const page = await h.open(new NativeSide({ token: cy.token }), (req) =>
      req.method === "POST" && req.path === "/v1/follows" ? { status: 500, body: { error: { code: "oops", message: "Following is broken today." } } } : undefined,
    );
    await page.locator(".featured-card").first().click();
    await page.getByRole("button", { name: "☆ Follow pack" }).click();
    await page.getByText("Following is broken today.").waitFor();
    // The failed follow is shown undone once the follows are read again.
    await page.getByRole("button", { name: "☆ Follow pack" }).waitFor();
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.locator("input[name=email]").fill(bea.email);
    await page.locator("input[name=password]").fill(bea.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator(".home-section").first().waitFor();
    expect(await page.locator(".account-name").textContent()).toBe("Bea");
    expect(await page.locator(".banner.error").count()).toBe(0);
  });
});

describe("drawn from memory first", () => {
  it("shows the remembered home and pack while the catalog has not answered, then the answer", async () => {
    const first = signedIn();
    const page1 = await openHome(first);
    await expect.poll(() => first.cache.has("home")).toBe(true);
    const packId = Number(await page1.locator(".featured-card").first().getAttribute("data-pack"));
    await page1.locator(".featured-card").first().click();
    await page1.locator(".pack-header").waitFor();
    await expect.poll(() => first.cache.has(`pack:${packId}`)).toBe(true);
    const packName = await page1.locator(".pack-header h1").textContent();

    // The next window: what the native side kept, and a catalog that holds its answers back.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const second = new NativeSide({ token: h.ada.token });
    second.cache = new Map(first.cache);
    const page = await h.open(second, (req) => (req.path === "/v1/home" || req.path === `/v1/packs/${packId}` ? { forward: true, hold: held } : undefined));
    await page.locator(".home-section").first().waitFor();
    await page.locator(`.featured-card[data-pack="${packId}"]`).click();
    await page.locator(".pack-header").waitFor();
    expect(await page.locator(".pack-header h1").textContent()).toBe(packName);
    release();
    await expect.poll(() => h.catalog.requests.filter((r) => r.path === `/v1/packs/${packId}` && r.status === 200).length).toBe(1);
  }, 90_000);
});
