// Keyed memory-cache entries kept by the native side for the page's life and
// beyond: home sections, the account record and opened packs.
import { isRecord, logLine } from "../lib/values";
import type { Bridge } from "./client";
import { listOf, normalisePack, normaliseSample, type Pack, type Sample } from "../catalog/records";

type CacheBridge = Pick<Bridge, "cacheGet" | "cachePut">;
type Validator<T> = (value: unknown) => value is T;

interface Wording {
  read: string;
  tooBig: string;
  keep: string;
}

const wordingFor = (key: string): Wording =>
  key.startsWith("pack:")
    ? {
        read: "could not read the pack from memory",
        tooBig: "this pack is too big to keep in memory",
        keep: "could not keep the pack in memory",
      }
    : {
        read: `could not read ${key} from memory`,
        tooBig: `${key} is too big to keep in memory`,
        keep: `could not keep ${key} in memory`,
      };

export async function cacheRead<T>(bridge: CacheBridge, key: string, valid: Validator<T>): Promise<T | null> {
  try {
    const stored = await bridge.cacheGet(key);
    if (!stored) return null;
    const value: unknown = JSON.parse(stored);
    return valid(value) ? value : null;
  } catch (e) {
    logLine(wordingFor(key).read, e);
    return null;
  }
}

/** Stores the value's JSON text; the outcome only reaches the console. */
export function cacheWrite(bridge: CacheBridge, key: string, value: unknown): void {
  const wording = wordingFor(key);
  void (async () => {
    try {
      if (!(await bridge.cachePut(key, JSON.stringify(value)))) logLine(wording.tooBig);
    } catch (e) {
      logLine(wording.keep, e);
    }
  })();
}

export const isCachedHome = (value: unknown): value is unknown[] =>
  Array.isArray(value) && value.every((s) => isRecord(s) && typeof s.id === "string" && Array.isArray(s.packs));

export const isCachedAccount = (value: unknown): value is Record<string, unknown> =>
  isRecord(value) &&
  typeof value.email === "string" &&
  typeof value.name === "string" &&
  isRecord(value.app) &&
  Array.isArray(value.announcements);

export const packKey = (packId: number) => `pack:${packId}`;

/** A cached pack response, normalised again, or null when there is none for that id. */
export async function readCachedPack(
  bridge: CacheBridge,
  packId: number,
): Promise<{ pack: Pack; samples: Sample[] } | null> {
  const raw = await cacheRead(bridge, packKey(packId), (v): v is Record<string, unknown> => {
    if (!isRecord(v)) return false;
    const pack = normalisePack(v.pack);
    return pack !== null && pack.id === packId;
  });
  return raw ? { pack: normalisePack(raw.pack)!, samples: listOf(raw.samples, normaliseSample) } : null;
}
