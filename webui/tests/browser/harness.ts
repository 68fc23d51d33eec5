// Test surroundings of the built page: a static server for the page and its
// local-store routes, a catalog test server, and a stand-in for the plug-in's
// native side installed before the page's scripts run.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import path from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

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

export const NATIVE_FUNCTIONS = [
  "getAccount", "setToken", "play", "seek", "stop", "getVolume", "setVolume", "download", "getDownloads",
  "startDrag", "reveal", "revealLibrary", "openUrl", "saveUserData", "setPlayOptions", "getHostInfo",
  "cancelDownloads", "getLibraryInfo", "chooseLibraryFolder", "resetLibraryFolder", "clearPreviewCache",
  "startDragMany", "renderSound", "dragFile", "revealFile", "setKeyboardSound", "setPad", "setSamplerMode",
  "getSamplerState", "playNote", "playMidi", "stopMidi", "getMidiState", "setUiState", "cachePut",
];

/** What the native side keeps, as the page's routes and native functions see it. */
export class NativeSide {
  token = "";
  uiState = "";
  userData = "";
  cache = new Map<string, string>();
  downloads: string[] = [];
  setTokenAnswer = true;
  functions = NATIVE_FUNCTIONS;
  calls: { name: string; params: unknown[] }[] = [];
  routeReads: string[] = [];

  constructor(init: Partial<Pick<NativeSide, "token" | "uiState" | "userData" | "downloads" | "functions">> & { cache?: Record<string, unknown> } = {}) {
    Object.assign(this, { ...init, cache: new Map(Object.entries(init.cache ?? {}).map(([k, v]) => [k, JSON.stringify(v)])) });
  }

  answer(name: string, params: unknown[]): unknown {
    this.calls.push({ name, params });
    switch (name) {
      case "getAccount":
        return { deviceId: "dev-1", deviceName: "Studio PC", token: this.token, appVersion: "0.4.0", os: "Linux test" };
      case "setToken":
        if (this.setTokenAnswer) this.token = String(params[0]);
        return this.setTokenAnswer;
      case "getHostInfo":
        return { valid: true, playing: false, bpm: 120, standalone: true };
      case "getDownloads":
        return this.downloads;
      case "saveUserData":
        this.userData = String(params[0]);
        return true;
      case "setUiState":
        this.uiState = String(params[0]);
        return true;
      case "cachePut":
        this.cache.set(String(params[0]), String(params[1]));
        return true;
      default:
        return true;
    }
  }

  named(name: string) {
    return this.calls.filter((c) => c.name === name).map((c) => c.params);
  }

  route(name: string): string {
    this.routeReads.push(name);
    if (name === "user-data") return this.userData;
    if (name === "ui-state") return this.uiState;
    if (name.startsWith("cache/")) return this.cache.get(decodeURIComponent(name.slice(6))) ?? "";
    return "";
  }
}

const MIME: Record<string, string> = { html: "text/html", js: "text/javascript", css: "text/css", svg: "image/svg+xml" };

async function listen(server: Server): Promise<string> {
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
  return { url: await listen(server), close: () => new Promise((r) => server.close(r)) };
}

export interface CatalogRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: unknown;
}

export type CatalogReply = { status: number; body?: unknown; delayMs?: number; hold?: Promise<void> } | "drop";
export type CatalogHandler = (req: CatalogRequest) => CatalogReply | undefined;

export const ACCOUNT = { email: "ada@example.com", name: "Ada", app: { latest: "0.4.0", updateUrl: "" }, announcements: [] };
export const RIGHT_PASSWORD = "correct horse";

/** The catalog's usual answers; a test puts its own handler in front. */
function defaultReply(req: CatalogRequest): CatalogReply {
  const auth = String(req.headers.authorization ?? "");
  switch (`${req.method} ${req.path}`) {
    case "POST /v1/auth/login": {
      const body = req.body as { password?: string };
      return body.password === RIGHT_PASSWORD
        ? { status: 200, body: { token: "tok-new" } }
        : { status: 401, body: { error: { code: "invalid_credentials", message: "Wrong email or password." } } };
    }
    case "POST /v1/auth/signup":
      return { status: 200, body: { token: "tok-new" } };
    case "GET /v1/me":
      return auth.startsWith("Bearer tok-") ? { status: 200, body: ACCOUNT } : { status: 401, body: { error: { code: "unauthorized" } } };
    case "GET /v1/ping":
    case "POST /v1/auth/logout":
      return { status: 200, body: { ok: true } };
    default:
      return { status: 404, body: { error: { code: "not_found", message: "Not here." } } };
  }
}

const CORS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type, X-Device-Id, X-App-Version, X-Device-OS",
  "Access-Control-Max-Age": "600",
};

export async function startCatalogServer() {
  const requests: CatalogRequest[] = [];
  let handler: CatalogHandler = () => undefined;
  const server = createServer(async (req: IncomingMessage, res: ServerResponse) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, CORS).end();
      return;
    }
    let raw = "";
    for await (const chunk of req) raw += chunk;
    const url = new URL(req.url ?? "/", "http://x");
    const request: CatalogRequest = { method: req.method ?? "GET", path: url.pathname, headers: req.headers, body: raw ? JSON.parse(raw) : undefined };
    requests.push(request);
    const reply = handler(request) ?? defaultReply(request);
    if (reply === "drop") {
      req.socket.destroy();
      return;
    }
    if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
    if (reply.hold) await reply.hold;
    res.writeHead(reply.status, { ...CORS, "Content-Type": "application/json" });
    res.end(reply.body === undefined ? "" : JSON.stringify(reply.body));
  });
  return {
    url: await listen(server),
    requests,
    use(h: CatalogHandler) {
      handler = h;
      requests.length = 0;
    },
    close: () => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, headless: true });
}

/**
 * A page whose window.__JUCE__ stands in for the plug-in: native calls go to the
 * given native side, backend events can be sent with emit().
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
    // The stand-in answers in the page, as quickly as the plug-in would; every
    // call is also reported to the test's NativeSide, which records it and keeps
    // what the local-store routes serve.
    await page.exposeBinding("__reportNative", (_source, name: string, params: unknown[]) => void native.answer(name, params));
    await page.addInitScript(
      ({ functions, start }) => {
        const listeners = new Map<string, Map<number, (payload: unknown) => void>>();
        let next = 0;
        let token = start.token;
        const emit = (id: string, payload: unknown) => listeners.get(id)?.forEach((fn) => fn(payload));
        const w = window as unknown as Record<string, unknown>;
        const answer = (name: string, params: unknown[]): unknown => {
          switch (name) {
            case "getAccount":
              return { deviceId: "dev-1", deviceName: "Studio PC", token, appVersion: "0.4.0", os: "Linux test" };
            case "setToken":
              if (start.setTokenAnswer) token = String(params[0]);
              return start.setTokenAnswer;
            case "getHostInfo":
              return { valid: true, playing: false, bpm: 120, standalone: true };
            case "getDownloads":
              return start.downloads;
            default:
              return true;
          }
        };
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
              if (id !== "__juce__invoke") return;
              void (w.__reportNative as (n: string, p: unknown[]) => Promise<void>)(payload.name, payload.params);
              const result = answer(payload.name, payload.params);
              setTimeout(() => emit("__juce__complete", { promiseId: payload.resultId, result }), 0);
            },
          },
        };
      },
      { functions: native.functions, start: { token: native.token, setTokenAnswer: native.setTokenAnswer, downloads: native.downloads } },
    );
  }
  return { context, page };
}
