// Surroundings of the built page in browser tests: the bundled catalog service
// itself, a realistic double of the plug-in's native side, the page server, and
// Debian's chromium.
//
// Usage, one harness per test file:
//
//   let h: Harness;
//   beforeAll(async () => (h = await startHarness()));       // { library: "large" } for 100 000 sounds
//   afterAll(() => h?.close());
//   afterEach(() => h.closePage());
//   const native = new NativeSide({ token: h.ada.token });   // signed in as Ada
//   const page = await h.open(native);                        // page loaded, native side attached
//
// Exports:
// - startHarness(options) → Harness. Starts the catalog service (its own copy
//   of a generated library, plain HTTP on a free loopback port), the catalog
//   proxy in front of it, the page server for dist-test/ (built once per run by
//   global-setup.ts) and chromium, which sends the page's catalog requests for
//   "catalog.tallowmere.test" to the proxy. Options: library "small" (default:
//   the demo library at 24 sounds with audio: 9 packs, new and updated ones
//   whatever the day, MIDI, products with upload, link and magnet files and
//   videos, banners, sections of its own, announcements) or "large" (the same
//   grown to 100 000 sounds; made once, about 15 s, then cached, or in the
//   global set-up with TALLOWMERE_BROWSER_LARGE_LIBRARY=1); route "proxy"
//   (default) or "direct" (the browser talks to the service itself: no request
//   log and no faults, for timings).
// - Harness:
//   - ada: { name "Ada", email, password (RIGHT_PASSWORD), token, record } – an
//     account made at start for the native double's default device "dev-1";
//     record is /v1/me as the page normalises it (what the page caches as "me").
//   - newAccount(name?, deviceId?) → another fresh account, same shape.
//   - api(path, { method, body, token, deviceId }) → { status, body }: a request
//     to the service itself, for setting up or checking data (not logged).
//   - catalog: the proxy. catalog.requests lists each request of the page since
//     the last use() (method, path, query, headers, body, status);
//     catalog.use(handler) puts a handler in front of the service: return
//     undefined to pass a request on, "drop" for a network failure, { status,
//     body } to answer instead, { forward: true } to pass on; delayMs and hold
//     (a promise) hold back either answer.
//   - open(native | null, handler?, options?) → Page: a new browser context
//     (the previous one is closed), the native double attached (null: no
//     plug-in), the handler put in front, the page loaded at options.path.
//     options.beforeLoad(page) runs before navigation (e.g. page.clock.install()).
//   - pageUrl: the page server's origin; service (origin, port, dataDir);
//     browser; closePage(); close().
// - NativeSide (native-double.ts): answers all 35 native functions with the
//   plug-in's types and argument checks, and keeps their state in public fields
//   a test reads or sets (token, downloads, cachedPreviews, queued, volume,
//   playOptions, hostInfo, sampler, midi, opened, drags, revealed, rendered,
//   uiState, userData, cache, nextFolderChoice, failingPreviews, …).
//   calls logs { name, params, result } of every call; named(fn) gives the
//   arguments of one function's calls; events logs { name, payload, at } of
//   what was sent (at: Date.now() when sent).
//   emit(name, payload), emitPreviewState({ id, ... }) send backend events;
//   downloads run by themselves (downloadMode "auto": progress, then done, 150 ms
//   apart) or, with downloadMode "manual", by progressDownload(id, fraction)
//   (never sooner than 150 ms after that download's last progress, as the store
//   paces them), finishDownload(id) and failDownload(id, message). play() of a
//   sound neither downloaded nor cached answers "missing", or "loading" with a
//   media link, then "previewState" playing (or "previewError" for ids in
//   failingPreviews) after previewFetchMs.
// - Lower level, for tests that need them: launchBrowser(catalogPort?),
//   openPage(browser, native), startPageServer(root, native), startCatalogService,
//   prepareLibrary, startCatalogProxy, serviceFetch (the page's catalog client
//   outside the browser, as in catalog-contract.test.ts), CATALOG_BASE_URL,
//   DIST_TEST.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { normaliseAccount, type AccountRecord } from "../../src/catalog/records";
import { CATALOG_BASE_URL, CATALOG_HOST, prepareLibrary, serviceFetch, startCatalogService, type CatalogService } from "./catalog-service";
import { startCatalogProxy, type CatalogHandler, type CatalogProxy } from "./catalog-proxy";
import { NativeSide } from "./native-double";

export { NativeSide, NATIVE_FUNCTIONS, DOWNLOAD_PROGRESS_INTERVAL_MS } from "./native-double";
export type { PreviewState, DownloadState, PlayOptions, QueuedDownload } from "./native-double";
export { startCatalogProxy, type CatalogHandler, type CatalogProxy, type CatalogReply, type CatalogRequest } from "./catalog-proxy";
export { CATALOG_BASE_URL, prepareLibrary, serviceFetch, startCatalogService } from "./catalog-service";

/** Where global-setup.ts builds the page that talks to CATALOG_BASE_URL. */
export const DIST_TEST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist-test");
export const RIGHT_PASSWORD = "correct horse";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const MIME: Record<string, string> = { html: "text/html", js: "text/javascript", css: "text/css", svg: "image/svg+xml" };

async function listen(server: ReturnType<typeof createServer>): Promise<string> {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

/** Serves the built page and answers the local-store routes from the current native side. */
export async function startPageServer(root: string, native: () => NativeSide | null) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    const route = url.pathname.match(/^\/+__tw\/(.*)$/);
    if (route) {
      const text = native()?.route(route[1]) ?? "";
      res.writeHead(text ? 200 : 404, text ? { "Content-Type": "application/json" } : {});
      res.end(text);
      return;
    }
    const file = path.join(root, url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname));
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": MIME[path.extname(file).slice(1)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return {
    url: await listen(server),
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

/** Chromium; with a port, the page's requests to the catalog's host name go to 127.0.0.1 on that port. */
export async function launchBrowser(catalogPort?: number): Promise<Browser> {
  const args = [...CHROMIUM_ARGS];
  if (catalogPort) args.push(`--host-resolver-rules=MAP ${CATALOG_HOST} 127.0.0.1:${catalogPort}`);
  return chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
}

/**
 * A page whose window.__JUCE__ stands in for the plug-in: each native call is
 * answered by the given native side (in the test process), which can also send
 * backend events to the page.
 */
export async function openPage(browser: Browser, native: NativeSide | null): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  // Notes when the sign-in form is first drawn, in milliseconds since navigation.
  await page.addInitScript(() => {
    const seen = new MutationObserver(() => {
      if (!document.getElementById("sign-in")) return;
      seen.disconnect();
      requestAnimationFrame(() => ((window as unknown as { __formDrawnAt: number }).__formDrawnAt = performance.now()));
    });
    seen.observe(document, { childList: true, subtree: true });
  });
  if (native) {
    native.attach(page);
    await page.exposeBinding("__native", (_source, name: string, params: unknown[], deferred: boolean) =>
      deferred ? native.answerLater(name, params) : native.answer(name, params),
    );
    await page.addInitScript(
      ({ functions }) => {
        const listeners = new Map<string, Map<number, (payload: unknown) => void>>();
        let next = 0;
        const emit = (id: string, payload: unknown) => listeners.get(id)?.forEach((fn) => fn(payload));
        const w = window as unknown as Record<string, unknown>;
        const call = w.__native as (name: string, params: unknown[], deferred: boolean) => Promise<unknown>;
        w.__emit = emit;
        w.__JUCE__ = {
          initialisationData: { __juce__functions: functions, __juce__platform: ["linux"], __juce__registeredGlobalEventIds: [], __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] },
          postMessage() {},
          backend: {
            addEventListener(id: string, fn: (payload: unknown) => void) {
              if (!listeners.has(id)) listeners.set(id, new Map());
              listeners.get(id)!.set(++next, fn);
              return [id, next];
            },
            removeEventListener([id, key]: [string, number]) {
              listeners.get(id)?.delete(key);
            },
            emitEvent(id: string, payload: { name: string; params: unknown[]; resultId: number }) {
              if (id !== "__juce__invoke" || !functions.includes(payload.name)) return;
              const deferred = payload.name === "chooseLibraryFolder" || payload.name === "renderSound";
              void call(payload.name, payload.params, deferred).then((result) => emit("__juce__complete", { promiseId: payload.resultId, result }));
            },
          },
        };
      },
      { functions: [...native.functions] },
    );
  }
  return { context, page };
}

export interface Account {
  name: string;
  email: string;
  password: string;
  deviceId: string;
  token: string;
  /** GET /v1/me as the page normalises it. */
  record: AccountRecord;
}

export interface HarnessOptions {
  library?: "small" | "large";
  route?: "proxy" | "direct";
}

export interface OpenOptions {
  /** Path and query of the page, "/" by default. */
  path?: string;
  /** Runs after the page is made and before it loads (install a clock, add routes). */
  beforeLoad?: (page: Page) => Promise<unknown>;
}

export interface Harness {
  browser: Browser;
  catalog: CatalogProxy;
  service: CatalogService;
  pageUrl: string;
  ada: Account;
  newAccount(name?: string, deviceId?: string): Promise<Account>;
  api(apiPath: string, init?: { method?: string; body?: unknown; token?: string; deviceId?: string }): Promise<{ status: number; body: any }>;
  open(native: NativeSide | null, handler?: CatalogHandler, options?: OpenOptions): Promise<Page>;
  closePage(): Promise<void>;
  close(): Promise<void>;
}

/** A request to the service itself, as the page would make it (not through the proxy). */
async function serviceRequest(
  port: number,
  apiPath: string,
  init: { method?: string; body?: unknown; token?: string; deviceId?: string },
): Promise<{ status: number; body: any }> {
  const headers: Record<string, string> = { "X-Device-Id": init.deviceId ?? "dev-1", "X-App-Version": "0.4.0" };
  if (init.token) headers.Authorization = `Bearer ${init.token}`;
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  const response = await serviceFetch(port)(CATALOG_BASE_URL + apiPath, {
    method: init.method ?? (init.body === undefined ? "GET" : "POST"),
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined };
}

export async function startHarness(options: HarnessOptions = {}): Promise<Harness> {
  if (!existsSync(path.join(DIST_TEST, "index.html"))) throw new Error("Tallowmere: dist-test/ is missing; run the browser tests through vitest.browser.config.ts");
  const library = prepareLibrary(options.library === "large" ? { size: 24, scale: 100_000 } : { size: 24 });
  // What is started so far, stopped in reverse order by close() or when the start fails.
  const stops: (() => Promise<unknown>)[] = [];
  const stopAll = async () => {
    for (const stop of stops.reverse()) await stop().catch(() => undefined);
    stops.length = 0;
  };
  let native: NativeSide | null = null;
  let context: BrowserContext | null = null;
  try {
    const service = await startCatalogService(library);
    stops.push(() => service.stop());
    const catalog = await startCatalogProxy(service.origin);
    stops.push(() => catalog.close());
    const pages = await startPageServer(DIST_TEST, () => native);
    stops.push(() => pages.close());
    const browser = await launchBrowser(options.route === "direct" ? service.port : catalog.port);
    stops.push(() => browser.close());
    stops.push(async () => {
      await context?.close();
      context = null;
    });
    return await harnessOver({ service, catalog, pages, browser, stopAll, setNative: (n) => (native = n), setContext: (c) => (context = c), getContext: () => context });
  } catch (e) {
    await stopAll();
    throw e;
  }
}

interface Parts {
  service: CatalogService;
  catalog: CatalogProxy;
  pages: { url: string };
  browser: Browser;
  stopAll(): Promise<void>;
  setNative(native: NativeSide | null): void;
  setContext(context: BrowserContext | null): void;
  getContext(): BrowserContext | null;
}

async function harnessOver({ service, catalog, pages, browser, stopAll, setNative, setContext, getContext }: Parts): Promise<Harness> {

  const api: Harness["api"] = (apiPath, init = {}) => serviceRequest(service.port, apiPath, init);

  let accounts = 0;
  async function signUp(name: string, email: string, password: string, deviceId: string): Promise<Account> {
    const made = await api("/v1/auth/signup", { body: { name, email, password, deviceName: "Studio PC" }, deviceId });
    if (made.status !== 200) throw new Error(`Tallowmere: sign-up of ${email} failed: ${JSON.stringify(made.body)}`);
    const token = made.body.token as string;
    const me = await api("/v1/me", { token, deviceId });
    return { name, email, password, deviceId, token, record: normaliseAccount(me.body) };
  }

  const ada = await signUp("Ada", "ada@example.com", RIGHT_PASSWORD, "dev-1");

  async function closePage() {
    await getContext()?.close();
    setContext(null);
  }

  return {
    browser,
    catalog,
    service,
    pageUrl: pages.url,
    ada,
    newAccount: (name = "Test User", deviceId = "dev-1") => signUp(name, `user${++accounts}-${Date.now()}@example.com`, RIGHT_PASSWORD, deviceId),
    api,
    async open(side, handler = () => undefined, openOptions = {}) {
      await closePage();
      setNative(side);
      catalog.use(handler);
      const opened = await openPage(browser, side);
      setContext(opened.context);
      await openOptions.beforeLoad?.(opened.page);
      await opened.page.goto(pages.url + (openOptions.path ?? "/"));
      return opened.page;
    },
    closePage,
    close: stopAll,
  };
}
