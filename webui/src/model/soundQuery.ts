// What a sound list shows: the catalog's search parameters for the
// catalog-wide search, and the same filters and sort applied locally for every
// other list. Local filtering runs on each keystroke, so a sound's search text
// is built once and kept.
import type { Sample } from "../catalog/records";
import type { QueryValue } from "../catalog/client";
import type { Filters, Sort, SortField } from "./types";

const NOTES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const FLATS: Record<string, string> = { Db: "C#", Eb: "D#", Gb: "F#", Ab: "G#", Bb: "A#" };

/** The key list of the filter bar: the major keys, then the minor keys. */
export const KEY_NAMES: readonly string[] = [...NOTES, ...NOTES.map((n) => n + "m")];

function parseKey(key: string): { pitch: number; minor: boolean } | null {
  const m = /^([A-G][#b]?)(m?)$/.exec(key.trim());
  if (!m) return null;
  const pitch = NOTES.indexOf(FLATS[m[1]] ?? m[1]);
  return pitch < 0 ? null : { pitch, minor: m[2] === "m" };
}

const keyName = (pitch: number, minor: boolean) => NOTES[pitch % 12] + (minor ? "m" : "");

/** The key, its relative key, and the keys a fourth and a fifth up in the same mode. */
export function compatibleKeys(key: string): string[] {
  const k = parseKey(key);
  if (!k) return key ? [key] : [];
  const relative = k.minor ? keyName(k.pitch + 3, false) : keyName(k.pitch + 9, true);
  return [keyName(k.pitch, k.minor), relative, keyName(k.pitch + 5, k.minor), keyName(k.pitch + 7, k.minor)];
}

const wholeBpm = (v: string) => (/^\d+$/.test(v.trim()) && +v >= 1 && +v <= 999 ? String(+v) : undefined);
const bpmBound = (v: string) => (wholeBpm(v) === undefined ? null : +v);

/** The search parameters of the catalog's sound search. */
export function soundSearchParams(q: string, f: Filters, sort: Sort): [string, QueryValue][] {
  const withCompatible = f.key !== "" && f.compatible === "1";
  return [
    ["q", q.trim()],
    ["exclude", f.exclude.trim()],
    ["type", f.type === "all" ? undefined : f.type],
    ["keys", withCompatible ? compatibleKeys(f.key).join(",") : undefined],
    ["key", f.key && !withCompatible ? f.key : undefined],
    ["tag", f.tag],
    ["bpmMin", wholeBpm(f.bpmMin)],
    ["bpmMax", wholeBpm(f.bpmMax)],
    ["category", f.category],
    ["packId", /^\d+$/.test(f.packId) && +f.packId > 0 ? f.packId : undefined],
    ["sort", sort.field],
    ["dir", sort.ascending ? "asc" : "desc"],
  ];
}

/** Whether a filter other than the type is set (the type counts too when asked). */
export function anyFilterSet(f: Filters, withType: boolean): boolean {
  return (Object.keys(f) as (keyof Filters)[]).some((k) => (k === "type" ? withType && f.type !== "all" : f[k] !== ""));
}

const words = (text: string) => text.toLowerCase().split(/\s+/).filter(Boolean);
const searchText = new WeakMap<Sample, string>();

function textOf(s: Sample): string {
  let t = searchText.get(s);
  if (t === undefined) {
    t = [s.name, s.packName, s.category, s.key ?? "", ...s.labels].join(" ").toLowerCase();
    searchText.set(s, t);
  }
  return t;
}

/** A predicate for the filters and the search text, prepared once per list pass. */
export function soundMatcher(f: Filters, query: string): (s: Sample) => boolean {
  const wanted = words(query);
  const unwanted = words(f.exclude);
  const keys = f.key ? new Set(f.compatible === "1" ? compatibleKeys(f.key) : [parseKey(f.key) ? compatibleKeys(f.key)[0] : f.key]) : null;
  const min = bpmBound(f.bpmMin);
  const max = bpmBound(f.bpmMax);
  const below = f.category + " / ";
  return (s) => {
    if ((f.type === "loop" && !s.loop) || (f.type === "oneshot" && s.loop)) return false;
    if (keys && (s.key === null || !keys.has(normalKey(s.key)))) return false;
    if (f.tag && !s.labels.includes(f.tag)) return false;
    if ((min !== null || max !== null) && (s.bpm === null || (min !== null && s.bpm < min) || (max !== null && s.bpm > max))) return false;
    if (f.category && s.category !== f.category && !s.category.startsWith(below)) return false;
    if (f.packId && String(s.packId) !== f.packId) return false;
    if (wanted.length === 0 && unwanted.length === 0) return true;
    const t = textOf(s);
    return wanted.every((w) => t.includes(w)) && !unwanted.some((w) => t.includes(w));
  };
}

function normalKey(key: string): string {
  const k = parseKey(key);
  return k ? keyName(k.pitch, k.minor) : key;
}

const names = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
type Compare = (a: Sample, b: Sample) => number;

/** Missing values after all others; descending reverses the whole comparison. */
const nullsLast =
  <T>(get: (s: Sample) => T | null, cmp: (a: T, b: T) => number): Compare =>
  (a, b) => {
    const x = get(a);
    const y = get(b);
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    return cmp(x, y);
  };

function comparer(field: SortField, ascending: boolean): Compare | null {
  const dir = ascending ? 1 : -1;
  switch (field) {
    case "recent":
      return (a, b) => dir * (Number(a.id) - Number(b.id));
    case "name":
      return (a, b) => dir * names.compare(a.name, b.name);
    case "duration":
      return (a, b) => dir * (a.duration - b.duration);
    case "bpm": {
      const cmp = nullsLast((s) => s.bpm, (x: number, y: number) => x - y);
      return (a, b) => dir * cmp(a, b);
    }
    case "key": {
      const cmp = nullsLast((s) => s.key, (x: string, y: string) => names.compare(x, y));
      return (a, b) => dir * cmp(a, b);
    }
    case "popular":
      return null;
  }
}

/** Sorts a copy; `receivedOrder` keeps the given order for the default "recent" sort. */
export function sortSounds<T extends Sample>(sounds: readonly T[], sort: Sort, receivedOrder = false): readonly T[] {
  if (receivedOrder && sort.field === "recent") return sounds;
  const cmp = comparer(sort.field, sort.ascending);
  return cmp ? [...sounds].sort(cmp) : sounds;
}

export const SORT_OPTIONS: readonly [SortField, string][] = [
  ["recent", "Newest"],
  ["popular", "Most popular"],
  ["name", "Name"],
  ["bpm", "BPM"],
  ["key", "Key"],
  ["duration", "Length"],
];

/** Choosing from the sort list: names and measures go up, newest and most popular go down. */
export const sortFor = (field: SortField): Sort => ({ field, ascending: field !== "recent" && field !== "popular" });

/** A header click: ascending for a new field, the other direction for the same one. */
export const sortAfterHeader = (current: Sort, field: SortField): Sort =>
  current.field === field ? { field, ascending: !current.ascending } : { field, ascending: true };
