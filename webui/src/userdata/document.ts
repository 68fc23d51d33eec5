// The user-data document: reading rules for one account's data and the
// preferences, shared by the store and its tests.
import { SAMPLE_ID, clamp, clampedNum, cut, isRecord, isTrue, num, text, type Rec } from "../lib/values";
import { normaliseSample, type Sample } from "../catalog/records";

export type StoredSample = Sample;

export interface PlayPrefs {
  sync: boolean;
  bpm: number;
  key: string;
  matchKey: boolean;
  pitch: number;
  loop: boolean;
}

export interface Prefs {
  theme: "dark" | "light";
  scale: number;
  autoplay: boolean;
  play: PlayPrefs;
  packView: "folders" | "categories";
  autoDownload: boolean;
}

export interface Collection {
  id: string;
  name: string;
  samples: StoredSample[];
}

export interface SavedSearch {
  id: string;
  name: string;
  query: string;
  filters: Record<string, string>;
}

export interface Job {
  id: string;
  kind: "sounds" | "sync";
  label: string;
  ids?: string[];
  total: number;
  /** How many had arrived when the job last stopped or was last saved. */
  done?: number;
  status: "done" | "paused" | "running";
  createdAt: number;
}

export interface Kit {
  id: string;
  name: string;
  pads: (StoredSample | null)[];
}

export interface AccountData {
  likes: StoredSample[];
  collections: Collection[];
  products: Record<string, string>;
  dismissed: number[];
  prefs: Prefs;
  recent: StoredSample[];
  searches: SavedSearch[];
  library: StoredSample[];
  jobs: Job[];
  kits: Kit[];
  seenAt: number;
}

export const LIMITS = {
  dismissed: 200,
  recent: 100,
  searches: 40,
  library: 60000,
  jobs: 20,
  kits: 30,
  otherAccounts: 10,
  pads: 16,
  jobIds: 100000,
} as const;

export const DOCUMENT_VERSION = 3;
export const ACCOUNT_VERSION = 2;

export const defaultPrefs = (): Prefs => ({
  theme: "dark",
  scale: 1,
  autoplay: false,
  play: { sync: false, bpm: 120, key: "", matchKey: false, pitch: 0, loop: false },
  packView: "folders",
  autoDownload: true,
});

export const defaultAccountData = (): AccountData => ({
  likes: [],
  collections: [],
  products: {},
  dismissed: [],
  prefs: defaultPrefs(),
  recent: [],
  searches: [],
  library: [],
  jobs: [],
  kits: [],
  seenAt: 0,
});

/** Exactly the fields a stored sample keeps. */
export function toStored(sample: Sample, withPeaks = true): StoredSample {
  return {
    id: sample.id,
    packId: sample.packId,
    packName: sample.packName,
    name: sample.name,
    format: sample.format,
    category: sample.category,
    loop: sample.loop,
    bpm: sample.bpm,
    key: sample.key,
    duration: sample.duration,
    sampleRate: sample.sampleRate,
    channels: sample.channels,
    size: sample.size,
    peaks: withPeaks ? sample.peaks : "",
    labels: [...sample.labels],
    folder: sample.folder,
    fileName: sample.fileName,
  };
}

export function readStoredSample(raw: unknown, withPeaks = true): StoredSample | null {
  const sample = normaliseSample(raw);
  return sample ? toStored(sample, withPeaks) : null;
}

/** Stored samples with invalid and repeated ids dropped; the first of a repeat is kept. */
export function readSamples(raw: unknown, withPeaks = true): StoredSample[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: StoredSample[] = [];
  for (const item of raw) {
    const sample = readStoredSample(item, withPeaks);
    if (sample && !seen.has(sample.id)) {
      seen.add(sample.id);
      out.push(sample);
    }
  }
  return out;
}

const KEY_NAME = /^[A-G]#?m?$/;

export function readPrefs(raw: unknown): Prefs {
  const d = defaultPrefs();
  const r = isRecord(raw) ? raw : {};
  const p = isRecord(r.play) ? r.play : {};
  const rounded = (v: unknown, low: number, high: number, fallback: number) =>
    Math.round(clampedNum(v, low, high, fallback));
  return {
    theme: r.theme === "light" ? "light" : "dark",
    scale: clampedNum(r.scale, 0.8, 1.4, d.scale),
    autoplay: isTrue(r.autoplay),
    play: {
      sync: isTrue(p.sync),
      bpm: rounded(p.bpm, 40, 300, d.play.bpm),
      key: typeof p.key === "string" && KEY_NAME.test(p.key) ? p.key : "",
      matchKey: isTrue(p.matchKey),
      pitch: rounded(p.pitch, -12, 12, d.play.pitch),
      loop: isTrue(p.loop),
    },
    packView: r.packView === "categories" ? "categories" : "folders",
    autoDownload: r.autoDownload !== false,
  };
}

const hasIdAndName = (r: unknown): r is Rec & { id: string; name: string } =>
  isRecord(r) && typeof r.id === "string" && typeof r.name === "string";

function readCollections(raw: unknown): Collection[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(hasIdAndName).map((c) => ({ id: c.id, name: cut(c.name, 80), samples: readSamples(c.samples) }));
}

export function readSearchFilters(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isRecord(raw)) for (const [k, v] of Object.entries(raw)) if (typeof v === "string") out[k] = cut(v, 200);
  return out;
}

function readSearches(raw: unknown): SavedSearch[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(hasIdAndName)
    .map((s) => ({ id: s.id, name: cut(s.name, 80), query: cut(text(s.query), 100), filters: readSearchFilters(s.filters) }))
    .slice(0, LIMITS.searches);
}

export function readJob(raw: unknown): Job | null {
  if (!isRecord(raw) || typeof raw.id !== "string" || (raw.kind !== "sounds" && raw.kind !== "sync")) return null;
  const job: Job = {
    id: raw.id,
    kind: raw.kind,
    label: cut(text(raw.label), 120),
    total: clampedNum(raw.total, 0, 10_000_000, 0),
    status: raw.status === "done" ? "done" : "paused",
    createdAt: clampedNum(raw.createdAt, 0, Number.MAX_SAFE_INTEGER, 0),
  };
  if (raw.done !== undefined) job.done = clampedNum(raw.done, 0, 10_000_000, 0);
  if (Array.isArray(raw.ids))
    job.ids = raw.ids.filter((id): id is string => typeof id === "string" && SAMPLE_ID.test(id)).slice(0, LIMITS.jobIds);
  return job;
}

function readKits(raw: unknown): Kit[] {
  if (!Array.isArray(raw)) return [];
  return raw
    .filter(hasIdAndName)
    .map((k) => {
      const pads = Array.isArray(k.pads) ? k.pads.slice(0, LIMITS.pads) : [];
      const read = pads.map((p) => readStoredSample(p));
      while (read.length < LIMITS.pads) read.push(null);
      return { id: k.id, name: cut(k.name, 80), pads: read };
    })
    .slice(0, LIMITS.kits);
}

function readProducts(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (isRecord(raw))
    for (const [k, v] of Object.entries(raw)) if (/^[0-9]{1,10}$/.test(k) && typeof v === "string") out[k] = cut(v, 40);
  return out;
}

/** One account's data (version 2); anything else reads as the defaults. */
export function readAccountData(raw: unknown): AccountData {
  if (!isRecord(raw) || raw.version !== ACCOUNT_VERSION) return defaultAccountData();
  const dismissed = Array.isArray(raw.dismissed)
    ? raw.dismissed.filter((v): v is number => typeof v === "number" && Number.isInteger(v))
    : [];
  return {
    likes: readSamples(raw.likes),
    collections: readCollections(raw.collections),
    products: readProducts(raw.products),
    dismissed: dismissed.slice(-LIMITS.dismissed),
    prefs: readPrefs(raw.prefs),
    recent: readSamples(raw.recent).slice(0, LIMITS.recent),
    searches: readSearches(raw.searches),
    library: readSamples(raw.library, false).slice(-LIMITS.library),
    jobs: (Array.isArray(raw.jobs) ? raw.jobs.map(readJob).filter((j): j is Job => j !== null) : []).slice(-LIMITS.jobs),
    kits: readKits(raw.kits),
    seenAt: num(raw.seenAt),
  };
}

export const clampScale = (scale: number) => clamp(scale, 0.8, 1.4);
