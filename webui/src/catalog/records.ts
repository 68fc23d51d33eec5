// The catalog's records as the page uses them. Normalisers never fail: a bad
// field takes its default and a bad list element is dropped.
import { SAMPLE_ID, cut, isRecord, isTrue, num, numOrNull, oneOf, strings, text, type Rec } from "../lib/values";

export interface Pack {
  id: number;
  name: string;
  description: string;
  genre: string;
  tags: string[];
  categories: string[];
  color: string;
  featured: boolean;
  hasCover: boolean;
  hasDemo: boolean;
  region: "western" | "indian" | "";
  sampleCount: number;
  loopCount: number;
  oneShotCount: number;
  midiCount: number;
  totalBytes: number;
  publishedAt: number | null;
  updatedAt: number | null;
}

export interface Sample {
  id: string;
  packId: number;
  packName: string;
  name: string;
  format: string;
  category: string;
  peaks: string;
  loop: boolean;
  bpm: number | null;
  key: string | null;
  duration: number;
  sampleRate: number;
  channels: number;
  size: number;
  labels: string[];
  folder: string;
  fileName: string;
  /** Only for a sound of the producer's own folders: its file, which drags as it is. */
  path?: string;
}

export interface MidiFile {
  id: string;
  packId: number;
  packName: string;
  name: string;
  fileName: string;
  folder: string;
  size: number;
  bars: number;
  duration: number;
  noteCount: number;
  lowNote: number;
  highNote: number;
  bpm: number | null;
  key: string | null;
  shape: string;
}

export type MidiNote = [start: number, length: number, note: number, velocity: number];

export interface Announcement {
  id: number;
  title: string;
  message: string;
  linkUrl: string;
  linkLabel: string;
  tone: "info" | "offer" | "warning";
}

export interface AccountRecord {
  email: string;
  name: string;
  app: { latest: string; updateUrl: string };
  announcements: Announcement[];
}

export interface HomeSection {
  id: string;
  kind: "banner" | "packs";
  title: string;
  subtitle: string;
  packs: Pack[];
  hasMore: boolean;
  image: string | null;
  linkUrl: string;
  linkPack: number | null;
}

export type Platform = "windows" | "mac" | "linux";

export interface Product {
  id: number;
  sectionId: number;
  name: string;
  shortDescription: string;
  version: string;
  category: string;
  color: string;
  platforms: Platform[];
  formats: string[];
  tags: string[];
  hasThumb: boolean;
  screenshotCount: number;
  downloadCount: number;
  versionUpdatedAt: number | null;
}

export interface ProductFile {
  id: number;
  platform: Platform | "any";
  label: string;
  kind: "magnet" | "link" | "upload";
  fileName: string;
  size: number;
}

export interface ProductDetails extends Product {
  description: string;
  installGuide: string;
  quickGuide: string;
  changelog: string;
  requirements: string;
  videoUrl: string;
  files: ProductFile[];
}

export interface NavItem {
  key: string;
  label: string;
  icon?: string;
  sectionId?: number;
}

export interface DownloadLink {
  id: string;
  url: string;
  pack: string;
  folder: string;
  fileName: string;
  size: number;
}

export interface Follow {
  kind: "genre" | "pack" | "category";
  value: string;
}

export interface Notification {
  reason: "updated" | "new";
  at: number;
  pack: Pack;
}

export const KNOWN_HOME_SECTIONS = ["featured", "new", "popular", "western", "indian"] as const;
const PLATFORMS: readonly Platform[] = ["windows", "mac", "linux"];
const UPDATED_WINDOW_MS = 2_592_000_000;
const UPDATED_AFTER_PUBLISH_MS = 3_600_000;

/** Maps each element through the normaliser and drops what does not validate. */
export function listOf<T>(raw: unknown, normalise: (item: unknown) => T | null): T[] {
  if (!Array.isArray(raw)) return [];
  const out: T[] = [];
  for (const item of raw) {
    const value = normalise(item);
    if (value !== null) out.push(value);
  }
  return out;
}

const httpsOnly = (value: unknown): string => {
  const s = text(value);
  return s.startsWith("https://") ? s : "";
};

const roundedBpm = (value: unknown): number | null => {
  const n = num(value);
  return n > 0 ? Math.round(n) : null;
};

const keyOrNull = (value: unknown): string | null => text(value) || null;

export function normalisePack(raw: unknown): Pack | null {
  if (!isRecord(raw) || typeof raw.id !== "number" || !Number.isFinite(raw.id)) return null;
  const color = text(raw.color);
  return {
    id: raw.id,
    name: text(raw.name),
    description: text(raw.description),
    genre: text(raw.genre),
    tags: strings(raw.tags),
    categories: strings(raw.categories),
    color: /^#[0-9a-fA-F]{6}$/.test(color) ? color : "",
    featured: isTrue(raw.featured),
    hasCover: isTrue(raw.hasCover),
    hasDemo: isTrue(raw.hasDemo),
    region: oneOf(raw.region, ["western", "indian"] as const, "" as const),
    sampleCount: num(raw.sampleCount),
    loopCount: num(raw.loopCount),
    oneShotCount: num(raw.oneShotCount),
    midiCount: num(raw.midiCount),
    totalBytes: num(raw.totalBytes),
    publishedAt: numOrNull(raw.publishedAt),
    updatedAt: numOrNull(raw.updatedAt),
  };
}

export function isPackUpdated(pack: Pick<Pack, "publishedAt" | "updatedAt">, now: number): boolean {
  const { updatedAt, publishedAt } = pack;
  if (updatedAt === null || now - updatedAt > UPDATED_WINDOW_MS) return false;
  return publishedAt === null || updatedAt - publishedAt > UPDATED_AFTER_PUBLISH_MS;
}

/** A sample id as text, or null when it is not 1 to 12 digits without a leading zero. */
export function sampleIdOf(value: unknown): string | null {
  const id = typeof value === "number" ? String(value) : value;
  return typeof id === "string" && SAMPLE_ID.test(id) ? id : null;
}

export function normaliseSample(raw: unknown): Sample | null {
  if (!isRecord(raw)) return null;
  const id = sampleIdOf(raw.id);
  if (id === null) return null;
  return {
    id,
    packId: num(raw.packId),
    packName: text(raw.packName),
    name: text(raw.name),
    format: text(raw.format),
    category: text(raw.category),
    peaks: text(raw.peaks),
    loop: raw.type === "loop" || raw.loop === true,
    bpm: roundedBpm(raw.bpm),
    key: keyOrNull(raw.key),
    duration: num(raw.duration),
    sampleRate: num(raw.sampleRate),
    channels: num(raw.channels),
    size: num(raw.size),
    labels: strings(Array.isArray(raw.labels) ? raw.labels : raw.tags).slice(0, 12),
    folder: cut(text(raw.folder), 300),
    fileName: cut(text(raw.fileName), 255),
  };
}

export function normaliseMidiFile(raw: unknown): MidiFile | null {
  if (!isRecord(raw) || typeof raw.id !== "number" || !Number.isInteger(raw.id) || raw.id <= 0) return null;
  const shape = text(raw.shape);
  return {
    id: `m${raw.id}`,
    packId: num(raw.packId),
    packName: text(raw.packName),
    name: text(raw.name),
    fileName: cut(text(raw.fileName), 255),
    folder: cut(text(raw.folder), 300),
    size: num(raw.size),
    bars: num(raw.bars),
    duration: num(raw.duration),
    noteCount: num(raw.noteCount),
    lowNote: num(raw.lowNote),
    highNote: num(raw.highNote),
    bpm: roundedBpm(raw.bpm),
    key: keyOrNull(raw.key),
    shape: /^[A-Za-z0-9+/=]*$/.test(shape) ? shape : "",
  };
}

export function normaliseMidiNote(raw: unknown): MidiNote | null {
  if (!Array.isArray(raw) || raw.length !== 4) return null;
  if (!raw.every((v) => typeof v === "number" && Number.isFinite(v) && v >= 0)) return null;
  const [start, length, note, velocity] = raw as number[];
  if (note > 127 || velocity > 127) return null;
  return [start, length, note, velocity];
}

function normaliseAnnouncement(raw: unknown): Announcement | null {
  if (!isRecord(raw)) return null;
  return {
    id: num(raw.id),
    title: text(raw.title),
    message: text(raw.message),
    linkUrl: httpsOnly(raw.linkUrl),
    linkLabel: text(raw.linkLabel),
    tone: oneOf(raw.tone, ["offer", "warning"] as const, "info" as const),
  };
}

export function normaliseAccount(raw: unknown): AccountRecord {
  const r = isRecord(raw) ? raw : {};
  const app = isRecord(r.app) ? r.app : {};
  return {
    email: text(r.email),
    name: text(r.name),
    app: { latest: text(app.latest), updateUrl: httpsOnly(app.updateUrl) },
    announcements: listOf(r.announcements, normaliseAnnouncement),
  };
}

const BANNER_PATH = /^\/v1\/home\/banners\/[0-9]+\/image$/;
const SECTION_ID = /^(custom|banner)-[0-9]+$/;

export function normaliseHomeSections(raw: unknown, baseUrl: string): HomeSection[] {
  return listOf(raw, (item) => {
    if (!isRecord(item) || typeof item.id !== "string") return null;
    const known = (KNOWN_HOME_SECTIONS as readonly string[]).includes(item.id);
    if (!known && !SECTION_ID.test(item.id)) return null;
    const kind = item.kind === "banner" ? "banner" : "packs";
    const packs = listOf(item.packs, normalisePack);
    if (kind === "packs" && packs.length === 0) return null;
    const image = typeof item.image === "string" && BANNER_PATH.test(item.image) ? baseUrl + item.image : null;
    return {
      id: item.id,
      kind,
      title: text(item.title),
      subtitle: text(item.subtitle),
      packs,
      hasMore: known && item.hasMore === true,
      image,
      linkUrl: httpsOnly(item.linkUrl),
      linkPack: numOrNull(item.linkPack),
    };
  });
}

export function normaliseProduct(raw: unknown): Product | null {
  if (!isRecord(raw) || typeof raw.id !== "number" || !Number.isFinite(raw.id)) return null;
  return {
    id: raw.id,
    sectionId: num(raw.sectionId),
    name: text(raw.name),
    shortDescription: text(raw.shortDescription),
    version: text(raw.version),
    category: text(raw.category),
    color: text(raw.color),
    platforms: strings(raw.platforms).filter((p): p is Platform => (PLATFORMS as readonly string[]).includes(p)),
    formats: strings(raw.formats),
    tags: strings(raw.tags),
    hasThumb: isTrue(raw.hasThumb),
    screenshotCount: num(raw.screenshotCount),
    downloadCount: num(raw.downloadCount),
    versionUpdatedAt: numOrNull(raw.versionUpdatedAt),
  };
}

function normaliseProductFile(raw: unknown): ProductFile | null {
  if (!isRecord(raw)) return null;
  return {
    id: num(raw.id),
    platform: oneOf(raw.platform, PLATFORMS, "any" as const),
    label: text(raw.label),
    kind: oneOf(raw.kind, ["magnet", "link"] as const, "upload" as const),
    fileName: text(raw.fileName),
    size: num(raw.size),
  };
}

export function normaliseProductDetails(raw: unknown): ProductDetails | null {
  const product = normaliseProduct(raw);
  if (!product) return null;
  const r = raw as Rec;
  return {
    ...product,
    description: text(r.description),
    installGuide: text(r.installGuide),
    quickGuide: text(r.quickGuide),
    changelog: text(r.changelog),
    requirements: text(r.requirements),
    videoUrl: text(r.videoUrl),
    files: listOf(r.files, normaliseProductFile),
  };
}

export function normaliseNavItem(raw: unknown): NavItem | null {
  if (!isRecord(raw) || typeof raw.key !== "string" || typeof raw.label !== "string") return null;
  const item: NavItem = { key: raw.key, label: cut(raw.label, 40) };
  if (typeof raw.icon === "string") item.icon = raw.icon;
  if (typeof raw.sectionId === "number" && Number.isFinite(raw.sectionId)) item.sectionId = raw.sectionId;
  return item;
}

export function normaliseDownloadLink(raw: unknown): DownloadLink | null {
  if (!isRecord(raw)) return null;
  const id = sampleIdOf(raw.id);
  const url = text(raw.url);
  if (id === null || !url.startsWith("https://")) return null;
  return { id, url, pack: text(raw.pack), folder: text(raw.folder), fileName: text(raw.fileName), size: num(raw.size) };
}

export function normaliseFollow(raw: unknown): Follow | null {
  if (!isRecord(raw) || (raw.kind !== "genre" && raw.kind !== "pack" && raw.kind !== "category")) return null;
  return { kind: raw.kind, value: text(raw.value) };
}

export function normaliseNotification(raw: unknown): Notification | null {
  if (!isRecord(raw)) return null;
  const pack = normalisePack(raw.pack);
  if (!pack) return null;
  return { reason: raw.reason === "updated" ? "updated" : "new", at: num(raw.at), pack };
}
