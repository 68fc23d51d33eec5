import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import type { Page } from "playwright-core";
import { DIST_TEST, NativeSide, RIGHT_PASSWORD, startHarness, type CatalogHandler, type Harness } from "./harness";

const NETWORK = "Can't reach Tallowmere. Check your internet connection and try again.";

let h: Harness;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

afterEach(async () => {
  await h.closePage();
});

const open = (side: NativeSide | null, handler?: CatalogHandler): Promise<Page> => h.open(side, handler);
const signedIn = () => new NativeSide({ token: h.ada.token });

const hostLine = (page: Page) => page.locator("#host-line");
const expectHostLine = async (page: Page) =>
  expect.poll(() => hostLine(page).textContent()).toBe("Tallowmere 0.4.0 · standalone · 120.0 bpm · stopped");

describe("outside the plug-in", () => {
  it("shows only the presence line and makes no call", async () => {
    const page = await open(null);
    await expect.poll(() => page.locator("main p").textContent()).toBe("This interface runs inside the Tallowmere app or plugin.");
    expect(await page.locator("h1").textContent()).toBe("Tallowmere");
    expect(await hostLine(page).textContent()).toBe("Tallowmere 0.4.0");
    await page.waitForTimeout(300);
    expect(h.catalog.requests).toEqual([]);
  });

  it("with a native side that lacks the account functions, still shows the host's answer", async () => {
    const side = new NativeSide({ functions: ["getHostInfo"] });
    const page = await open(side);
    await expectHostLine(page);
    expect(await page.locator("main p").textContent()).toBe("This interface runs inside the Tallowmere app or plugin.");
    expect(new Set(side.calls.map((c) => c.name))).toEqual(new Set(["getHostInfo"]));
    expect(h.catalog.requests).toEqual([]);
  });
});

describe("host line", () => {
  it("is the text that select-all picks up after a click on it", async () => {
    const page = await open(new NativeSide());
    await page.locator("#sign-in").waitFor();
    await expectHostLine(page);
    const { height } = page.viewportSize()!;
    await page.mouse.click(20, height - 14);
    await page.keyboard.press("Control+A");
    const selected = await page.evaluate(() => String(window.getSelection()));
    expect(selected).toContain("Tallowmere 0.4.0 · standalone · 120.0 bpm · stopped");
    expect(selected).not.toContain("Welcome back");
  });
});

describe("start", () => {
  it("without a token shows the sign-in form and never calls the catalog", async () => {
    const side = new NativeSide();
    const page = await open(side);
    await page.locator("#sign-in").waitFor();
    expect(await page.locator("#sign-in h1").textContent()).toBe("Sign in");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("name"))).toBe("email");
    await expectHostLine(page);
    const box = await hostLine(page).boundingBox();
    const viewport = page.viewportSize()!;
    expect(box!.x).toBe(12);
    expect(Math.round(viewport.height - box!.y - box!.height)).toBe(8);
    expect(side.named("getAccount")).toHaveLength(1);
    expect(h.catalog.requests).toEqual([]);
  });

  it("with a token reads the account with the device headers and keeps it in memory", async () => {
    const side = signedIn();
    const page = await open(side);
    await page.locator(".account-name").filter({ hasText: "Ada" }).waitFor();
    const me = h.catalog.requests.find((r) => r.path === "/v1/me")!;
    expect(me.headers).toMatchObject({ authorization: `Bearer ${h.ada.token}`, "x-device-id": "dev-1", "x-app-version": "0.4.0", "x-device-os": "Linux test" });
    await expect.poll(() => side.cache.get("me")).toBe(JSON.stringify(h.ada.record));
    expect(side.routeReads).toEqual(expect.arrayContaining(["ui-state", "cache/me", "user-data"]));
    await expectHostLine(page);
  });

  it("with a cached account opens the main window before the catalog answers", async () => {
    let release!: () => void;
    const hold = new Promise<void>((r) => (release = r));
    const side = new NativeSide({ token: h.ada.token, cache: { me: { ...h.ada.record, name: "Ada (cached)" } } });
    const page = await open(side, (r) => (r.path === "/v1/me" ? { forward: true, hold } : undefined));
    await page.locator(".account-name").filter({ hasText: "Ada (cached)" }).waitFor();
    await expect.poll(() => h.catalog.requests.filter((r) => r.path === "/v1/me").length).toBe(1);
    release();
    await page.locator(".account-name").filter({ hasText: /^Ada$/ }).waitFor();
  });

  it("signs out when the re-read of a cached account answers 401", async () => {
    const side = new NativeSide({ token: h.ada.token, cache: { me: h.ada.record } });
    const page = await open(side, (r) => (r.path === "/v1/me" ? { status: 401, body: { error: { code: "token_expired", message: "Expired." } }, delayMs: 150 } : undefined));
    await page.locator("#sign-in .notice").waitFor();
    expect(await page.locator("#sign-in .notice").textContent()).toBe("Your session ended. Please sign in again.");
    await expect.poll(() => side.named("setToken")).toEqual([[""]]);
    expect(side.cache.get("me")).toBe("null");
    await expectHostLine(page);
  });

  it("shows the update screen on 426 and starts again on “Check again”", async () => {
    let old = true;
    const side = signedIn();
    const page = await open(side, (r) => (r.path === "/v1/me" && old ? { status: 426, body: { error: { code: "update_required", message: "Please install Tallowmere 0.5." } } } : undefined));
    await page.getByText("Update Tallowmere").waitFor();
    expect(await page.getByText("Please install Tallowmere 0.5.").count()).toBe(1);
    await expectHostLine(page);
    old = false;
    await page.getByRole("button", { name: "Check again" }).click();
    await page.locator(".account-name").filter({ hasText: "Ada" }).waitFor();
    expect(side.named("getAccount")).toHaveLength(2);
  });

  it("without a network shows the offline library with the network message", async () => {
    const side = signedIn();
    const page = await open(side, () => "drop");
    await page.getByText("You're offline").waitFor();
    expect(await page.locator(".offline-head p").textContent()).toBe(
      `${NETWORK} Your downloaded sounds still work — play them and drag them into your DAW.`,
    );
    expect(await page.getByPlaceholder("Search downloaded sounds").count()).toBe(1);
    await page.getByText("No downloaded sounds yet.").waitFor();
    await expectHostLine(page);
  });
});

describe("offline library", () => {
  it("lists the downloaded sounds of the library to play, seek, drag, like, sort and search, with no downloads, menus or choosing", async () => {
    const r = await h.api("/v1/samples?limit=4&sort=name&dir=asc", { token: h.ada.token });
    const samples = r.body.samples as { id: number; name: string }[];
    const [a, b, c, notHere] = samples.map((s) => String(s.id));
    const userData = JSON.stringify({ version: 3, last: h.ada.email, accounts: { [h.ada.email]: { version: 2, library: samples } } });
    const side = new NativeSide({ token: h.ada.token, userData, downloads: [c, a, b] });
    const page = await open(side, () => "drop");
    await page.setViewportSize({ width: 1300, height: 800 });
    const rows = page.locator(".sound-row");
    await rows.first().waitFor();
    const shown = () => rows.evaluateAll((list) => list.map((e) => e.getAttribute("data-id")!));
    // Newest first by default: the larger id is the newer sound.
    expect(await shown()).toEqual([a, b, c].sort((x, y) => Number(y) - Number(x)));
    expect(await shown()).not.toContain(notHere);
    expect(await page.locator(".list-count").textContent()).toBe("3 sounds");
    expect(await page.locator('[data-act="download"], [data-act="menu"]').count()).toBe(0);
    // The page says the catalog cannot be reached; the filter bar's choices failing says nothing more.
    await page.waitForTimeout(300);
    expect(await page.locator(".banner.error").count()).toBe(0);

    const row = (id: string) => page.locator(`.sound-row[data-id="${id}"]`);
    await row(a).locator(".sound-name strong").click();
    await expect.poll(() => side.named("play")).toEqual([[a]]);
    await page.locator(".player-bar .pb-name").getByText(samples[0].name).waitFor();
    const wave = (await page.locator(".player-bar .waveform").boundingBox())!;
    await page.mouse.click(wave.x + wave.width * 0.75, wave.y + wave.height / 2);
    await expect.poll(() => side.named("seek").length).toBe(1);
    const [seekId, at] = side.named("seek")[0] as [string, number];
    expect([seekId, Math.round(at * 100) / 100]).toEqual([a, 0.75]);

    const box = (await row(b).locator(".sound-name strong").boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 15, box.y + 7);
    await page.mouse.up();
    await expect.poll(() => side.drags).toEqual([[b]]);

    await row(c).locator('[data-act="like"]').click();
    await expect.poll(() => JSON.parse(side.userData).accounts[h.ada.email].likes.map((s: { id: number }) => String(s.id))).toEqual([c]);
    expect(await row(c).locator('[data-act="like"]').getAttribute("aria-label")).toBe("Unlike");

    // Ctrl and Shift clicks play like plain ones, and Ctrl+A chooses nothing.
    await row(c).locator(".sound-name strong").click({ modifiers: ["Control"] });
    await page.keyboard.press("Control+a");
    expect(await page.locator(".sound-row.chosen, .selection-bar").count()).toBe(0);

    await page.getByRole("button", { name: "Filename" }).click();
    expect(await shown()).toEqual([a, b, c]);
    await page.getByRole("button", { name: "Filename ↑" }).click();
    expect(await shown()).toEqual([c, b, a]);

    // "/" puts the caret in the search field.
    await page.keyboard.press("/");
    await page.keyboard.type(samples[1].name);
    await expect.poll(shown).toEqual([b]);
    const search = page.getByPlaceholder("Search downloaded sounds");
    await search.fill("no such sound anywhere");
    await page.getByText("Nothing matches.").waitFor();
  });
});

describe("background checks", () => {
  it("sign out with the session notice when a ping answers 401", async () => {
    const side = signedIn();
    const page = await h.open(side, (r) => (r.path === "/v1/ping" ? { status: 401, body: { error: { code: "token_revoked" } } } : undefined), {
      beforeLoad: (p) => p.clock.install(),
    });
    await page.locator(".account-name").filter({ hasText: "Ada" }).waitFor();
    expect(h.catalog.requests.some((r) => r.path === "/v1/ping")).toBe(false);
    await page.clock.runFor(60_000);
    await page.locator("#sign-in .notice").waitFor();
    expect(await page.locator("#sign-in .notice").textContent()).toBe("Your session ended. Please sign in again.");
    expect(h.catalog.requests.filter((r) => r.path === "/v1/ping")).toHaveLength(1);
  });
});

describe("sign-in form", () => {
  it("validates sign-up fields, first failure first", async () => {
    const page = await open(new NativeSide());
    await page.getByRole("button", { name: "Create an account" }).click();
    expect(await page.locator("#sign-in h1").textContent()).toBe("Create your account");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("name"))).toBe("email");
    const alert = page.getByRole("alert");
    const submit = page.getByRole("button", { name: "Create account" });
    const cases: [Record<string, string>, string][] = [
      [{ email: "ada@example", password: "longenough", confirm: "longenough" }, "Enter a valid email address."],
      [{ email: " ada@example.com ", password: "", confirm: "" }, "Enter your password."],
      [{ password: "seven77", confirm: "seven77" }, "Password must be at least 8 characters."],
      [{ password: "eight888", confirm: "eight889" }, "The passwords don't match."],
    ];
    for (const [fields, message] of cases) {
      for (const [name, value] of Object.entries(fields)) await page.locator(`input[name=${name}]`).fill(value);
      await submit.click();
      expect(await alert.textContent()).toBe(message);
    }
    expect(h.catalog.requests).toEqual([]);
    await page.getByRole("button", { name: "Sign in" }).click();
    expect(await alert.count()).toBe(0);
    expect(await page.locator("input[name=password]").inputValue()).toBe("");
  });

  it("sends a 7-character password when signing in, shows the service's answer, then stores the new token", async () => {
    const side = new NativeSide();
    const page = await open(side);
    await page.locator("input[name=email]").fill(" ada@example.com ");
    await page.locator("input[name=password]").fill("seven77");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("alert").filter({ hasText: "Wrong email or password." }).waitFor();
    expect(h.catalog.requests[0].body).toEqual({ email: "ada@example.com", password: "seven77", deviceName: "Studio PC" });
    expect(await page.getByRole("button", { name: "Sign in" }).isEnabled()).toBe(true);

    await page.locator("input[name=password]").fill(RIGHT_PASSWORD);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.locator(".account-name").filter({ hasText: "Ada" }).waitFor();
    const [[token]] = side.named("setToken") as [[string]];
    expect(token).toMatch(/^[A-Za-z0-9_-]{20,}$/);
    expect(side.token).toBe(token);
    const me = h.catalog.requests.find((r) => r.path === "/v1/me")!;
    expect([me.headers.authorization, me.status]).toEqual([`Bearer ${token}`, 200]);
    await expectHostLine(page);
  });

  it("signs out from the account menu", async () => {
    // Sign-out ends the token at the service, so not Ada's: the other tests use it.
    const other = await h.newAccount("Ada");
    const side = new NativeSide({ token: other.token });
    const page = await open(side);
    await page.getByRole("button", { name: "Account menu" }).click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.locator("#sign-in").waitFor();
    expect(await page.locator("#sign-in .notice").count()).toBe(0);
    expect(side.named("stop")).toHaveLength(1);
    await expect.poll(() => h.catalog.requests.find((r) => r.path === "/v1/auth/logout")?.status).toBe(200);
    expect((await h.api("/v1/me", { token: other.token })).status).toBe(401);
    expect(side.named("setToken")).toEqual([[""]]);
  });
});

describe("time to the sign-in form", () => {
  it("is measured from navigation to the form drawn", async () => {
    // The first load also starts the tab's renderer; the plug-in's web view is
    // already up when it loads the page, which the later navigations match.
    const drawnAt = () => (window as unknown as { __formDrawnAt?: number }).__formDrawnAt;
    const page = await open(new NativeSide());
    await page.waitForFunction(drawnAt);
    const cold = (await page.evaluate(drawnAt))!;
    const times: number[] = [];
    for (let i = 0; i < 5; i++) {
      await page.goto(h.pageUrl + "/?run=" + i);
      await page.waitForFunction(drawnAt);
      times.push((await page.evaluate(drawnAt))!);
    }
    times.sort((a, b) => a - b);
    const median = times[2];
    const ms = (t: number) => t.toFixed(0);
    const line =
      `Tallowmere: navigation to sign-in form drawn: median ${ms(median)} ms over 5 navigations (${times.map(ms).join(", ")} ms), ` +
      `first load of a new tab ${ms(cold)} ms; target under 300 ms; load average ${loadavg()[0].toFixed(1)}`;
    console.log(line);
    writeFileSync(path.join(DIST_TEST, "figures.txt"), line + "\n");
    expect(median).toBeGreaterThan(0);
  });
});
