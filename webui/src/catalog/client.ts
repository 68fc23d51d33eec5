// The page's only client of the catalog service: one request operation with the
// device and sign-in headers, a time-out, one error type and the account checks.
import { isRecord, num, numOrNull, text, strings, type Rec } from "../lib/values";
import type { AccountIdentity } from "../bridge/client";
import {
  listOf,
  normaliseAccount,
  normaliseDownloadLink,
  normaliseFollow,
  normaliseHomeSections,
  normaliseMidiFile,
  normaliseMidiNote,
  normaliseNavItem,
  normaliseNotification,
  normalisePack,
  normaliseProduct,
  normaliseProductDetails,
  normaliseSample,
  type Follow,
} from "./records";

export const REQUEST_TIMEOUT_MS = 20_000;
export const PREVIEW_LINK_LIFETIME_MS = 2_700_000;
export const PREVIEW_LINK_MEMORY = 2000;

export const NETWORK_MESSAGE = "Can't reach Tallowmere. Check your internet connection and try again.";
export const INVALID_RESPONSE_MESSAGE = "The server sent an invalid response.";

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  constructor(status: number, code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.code = code;
  }
}

export type AccountEvent = { kind: "update" | "signed_out" | "blocked"; message: string };
export type AccountListener = (event: AccountEvent) => void;

export type QueryValue = string | number | boolean | null | undefined;

export function queryString(params: [string, QueryValue][]): string {
  const search = new URLSearchParams();
  for (const [name, value] of params) {
    if (value === undefined || value === null || value === "") continue;
    search.append(name, String(value));
  }
  const s = search.toString();
  return s ? `?${s}` : "";
}

const invalid = (status = 500) => new ApiError(status, "bad_response", INVALID_RESPONSE_MESSAGE);

/** The numeric part of a MIDI id ("m12" → "12"), used in request paths. */
const midiNumber = (id: string) => encodeURIComponent(id.replace(/^m/, ""));

export interface CatalogOptions {
  baseUrl: string;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
  now?: () => number;
}

export function createCatalog(options: CatalogOptions) {
  const baseUrl = options.baseUrl.replace(/\/+$/, "");
  const now = options.now ?? (() => Date.now());
  let token = "";
  let deviceHeaders: Record<string, string> = {};
  let listener: AccountListener | null = null;
  const previewLinks = new Map<string, { url: string; expires: number }>();

  function tell(event: AccountEvent): void {
    try {
      listener?.(event);
    } catch (e) {
      console.warn("Tallowmere: account listener failed", e);
    }
  }

  /** The answer's body: any JSON value but null. */
  async function request(method: string, path: string, body?: unknown): Promise<unknown> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    const headers: Record<string, string> = { ...deviceHeaders };
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let response: Response;
    try {
      response = await options.fetch(baseUrl + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
      });
    } catch {
      throw new ApiError(0, "network", NETWORK_MESSAGE);
    } finally {
      clearTimeout(timer);
    }

    let data: unknown = undefined;
    try {
      data = JSON.parse(await response.text());
    } catch {
      data = undefined;
    }

    if (!response.ok) {
      const status = response.status;
      const error = isRecord(data) && isRecord(data.error) ? data.error : {};
      const code = text(error.code) || "http_error";
      const message = text(error.message) || `Request failed (HTTP ${status}).`;
      if (status === 426) tell({ kind: "update", message });
      else if (status === 401 && token) tell({ kind: "signed_out", message: code === "device_mismatch" ? message : "" });
      else if (status === 403 && token && (code === "account_blocked" || code === "account_suspended"))
        tell({ kind: "blocked", message });
      throw new ApiError(status, code, message);
    }
    if (data === undefined || data === null) throw invalid(response.status);
    return data;
  }

  // Operations read fields of the answer; an answer that is not an object has none.
  const fieldsOf = (data: unknown): Rec => (isRecord(data) ? data : {});
  const get = async (path: string) => fieldsOf(await request("GET", path));
  const post = async (path: string, body?: unknown) => fieldsOf(await request("POST", path, body));
  const requiredUrl = (r: Rec): string => {
    if (typeof r.url !== "string" || r.url === "") throw invalid();
    return r.url;
  };
  const requiredToken = (r: Rec): string => {
    if (typeof r.token !== "string" || r.token === "") throw invalid();
    return r.token;
  };
  const samples = (raw: unknown) => listOf(raw, normaliseSample);
  const packs = (raw: unknown) => listOf(raw, normalisePack);
  const products = (raw: unknown) => listOf(raw, normaliseProduct);

  return {
    baseUrl,
    request,

    setToken(value: string): void {
      token = value;
    },
    hasToken: () => token !== "",
    setDevice(identity: AccountIdentity): void {
      deviceHeaders = {
        "X-Device-Id": identity.deviceId,
        "X-App-Version": identity.appVersion,
        "X-Device-OS": identity.os.slice(0, 60),
      };
    },
    setAccountListener(fn: AccountListener | null): void {
      listener = fn;
    },

    login: async (email: string, password: string, deviceName: string) =>
      requiredToken(await post("/v1/auth/login", { email, password, deviceName })),
    signup: async (name: string, email: string, password: string, deviceName: string) =>
      requiredToken(await post("/v1/auth/signup", { name, email, password, deviceName })),
    logout: async () => void (await post("/v1/auth/logout")),
    ping: async () => void (await get("/v1/ping")),
    me: async () => normaliseAccount(await get("/v1/me")),
    home: async () => normaliseHomeSections((await get("/v1/home")).sections, baseUrl),
    packs: async (p: { q?: string; section?: string; midi?: QueryValue; offset?: number; limit?: number }) => {
      const r = await get(
        "/v1/packs" +
          queryString([["q", p.q], ["section", p.section], ["midi", p.midi], ["offset", p.offset], ["limit", p.limit]]),
      );
      return { packs: packs(r.packs), hasMore: r.hasMore === true };
    },
    pack: async (id: number) => {
      const r = await get(`/v1/packs/${encodeURIComponent(id)}`);
      const pack = normalisePack(r.pack);
      if (!pack) throw new ApiError(404, "not_found", "Pack not found");
      return { pack, samples: samples(r.samples) };
    },
    samples: async (params: [string, QueryValue][]) => {
      const r = await get("/v1/samples" + queryString(params));
      return {
        samples: samples(r.samples),
        hasMore: r.hasMore === true,
        didYouMean: typeof r.didYouMean === "string" ? r.didYouMean : null,
      };
    },
    categories: async () => {
      const r = await request("GET", "/v1/categories");
      return listOf(Array.isArray(r) ? r : fieldsOf(r).categories, (item) => {
        const category = isRecord(item) ? text(item.category) : "";
        return category === "" ? null : category;
      });
    },
    midiFiles: async (packId: number) =>
      listOf((await get(`/v1/packs/${encodeURIComponent(packId)}/midi`)).midi, normaliseMidiFile),
    midiNotes: async (midiId: string) => {
      const r = await get(`/v1/midi/${midiNumber(midiId)}/preview`);
      const ppq = num(r.ppq);
      if (ppq < 1) throw invalid();
      const bpm = num(r.bpm);
      return { ppq, bpm: bpm > 0 ? bpm : null, notes: listOf(r.notes, normaliseMidiNote) };
    },
    midiDownload: async (midiId: string, auto = false) => {
      const r = await post(`/v1/midi/${midiNumber(midiId)}/download`, { auto });
      return { url: requiredUrl(r), pack: text(r.pack), fileName: text(r.fileName), folder: text(r.folder) };
    },
    previewUrl: async (sampleId: string) => {
      const known = previewLinks.get(sampleId);
      if (known && known.expires > now()) return known.url;
      const url = requiredUrl(await get(`/v1/samples/${encodeURIComponent(sampleId)}/preview`));
      if (previewLinks.size >= PREVIEW_LINK_MEMORY) previewLinks.clear();
      previewLinks.set(sampleId, { url, expires: now() + PREVIEW_LINK_LIFETIME_MS });
      return url;
    },
    download: async (sampleId: string, auto = false) => {
      const r = await post(`/v1/samples/${encodeURIComponent(sampleId)}/download`, { auto });
      return { url: requiredUrl(r), fileName: text(r.fileName), folder: text(r.folder) };
    },
    downloadLinks: async (ids: string[]) =>
      listOf((await post("/v1/download-links", { ids: ids.map(Number) })).links, normaliseDownloadLink),
    library: async (after: number) => {
      const r = await get("/v1/library" + queryString([["after", after]]));
      const items = listOf(r.items, (item) => {
        if (!isRecord(item)) return null;
        const id = num(item.id);
        return id === 0 ? null : { id: String(id), size: num(item.size) };
      });
      return { items, next: numOrNull(r.next) };
    },
    demoUrl: async (packId: number) => text((await get(`/v1/packs/${encodeURIComponent(packId)}/demo`)).url),
    similar: async (sampleId: string) => {
      const r = await get(`/v1/samples/${encodeURIComponent(sampleId)}/similar`);
      return { samples: samples(r.samples), ready: r.ready !== false };
    },
    forYou: async () => {
      const r = await get("/v1/for-you");
      return { packs: packs(r.packs), samples: samples(r.samples), because: strings(r.because) };
    },
    follows: async () => listOf((await get("/v1/follows")).follows, normaliseFollow),
    setFollow: async (follow: Follow, on: boolean) =>
      void (await post("/v1/follows", { kind: follow.kind, value: follow.value, on })),
    notifications: async (since: number) =>
      listOf((await get("/v1/notifications" + queryString([["since", since]]))).items, normaliseNotification),
    feedback: async (report: { kind: string; message: string; sampleId?: string | number; packId?: number }) => {
      const body: Rec = { kind: report.kind, message: report.message };
      if (report.sampleId !== undefined && report.sampleId !== "") body.sampleId = Number(report.sampleId);
      if (report.packId !== undefined) body.packId = report.packId;
      await post("/v1/feedback", body);
    },
    nav: async () => listOf((await get("/v1/nav")).items, normaliseNavItem),
    section: async (sectionId: number) => {
      const r = await get(`/v1/sections/${encodeURIComponent(sectionId)}`);
      const s = isRecord(r.section) ? r.section : {};
      return {
        id: num(s.id),
        name: text(s.name),
        icon: text(s.icon),
        description: text(s.description),
        featured: products(r.featured),
        newReleases: products(r.newReleases),
        popular: products(r.popular),
        products: products(r.products),
      };
    },
    product: async (productId: number) => {
      const details = normaliseProductDetails((await get(`/v1/products/${encodeURIComponent(productId)}`)).product);
      if (!details) throw invalid();
      return details;
    },
    productDownload: async (productId: number, fileId: number) => {
      const r = await post(`/v1/products/${encodeURIComponent(productId)}/download`, { fileId });
      return { url: requiredUrl(r), version: text(r.version) };
    },

    coverUrl: (packId: number) => `${baseUrl}/v1/packs/${encodeURIComponent(packId)}/cover`,
    productThumbUrl: (productId: number) => `${baseUrl}/v1/products/${encodeURIComponent(productId)}/thumb`,
    productShotUrl: (productId: number, index: number) =>
      `${baseUrl}/v1/products/${encodeURIComponent(productId)}/shots/${encodeURIComponent(index)}`,
  };
}

export type Catalog = ReturnType<typeof createCatalog>;

