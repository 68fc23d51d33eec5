// The page's catalog client against the bundled catalog service: every record
// the real service sends survives the normalisers, and every field the views
// read carries a value somewhere in the demo library. A field that the service
// stops sending, or that a normaliser drops or misreads, stays at its default
// in every record and fails here.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { createCatalog, type Catalog } from "../../src/catalog/client";
import type { Pack, Sample } from "../../src/catalog/records";
import { CATALOG_BASE_URL, prepareLibrary, serviceFetch, startCatalogService, type CatalogService } from "./catalog-service";

const APP_VERSION = JSON.parse(readFileSync(new URL("../../package.json", import.meta.url), "utf8")).version;

let service: CatalogService;
let catalog: Catalog;
/** The service's JSON answers by path and query, as sent. */
const raw = new Map<string, unknown>();

const isDefault = (v: unknown) => v === "" || v === 0 || v === false || v === null || (Array.isArray(v) && v.length === 0);

/** Fields that hold their default in every record. */
function unused(records: object[], allowed: string[] = []): string[] {
  expect(records.length).toBeGreaterThan(0);
  const keys = new Set(records.flatMap((r) => Object.keys(r)));
  return [...keys].filter((k) => !allowed.includes(k) && records.every((r) => isDefault((r as Record<string, unknown>)[k])));
}

/** The raw list the service sent at `field` of the answer to `path` (the latest such request). */
function sent(path: string, field: string): unknown[] {
  const key = [...raw.keys()].reverse().find((k) => k === path || k.startsWith(path + "?"));
  const body = raw.get(key ?? "") as Record<string, unknown> | undefined;
  const list = body?.[field];
  expect(Array.isArray(list), `${path} ${field}`).toBe(true);
  return list as unknown[];
}

beforeAll(async () => {
  service = await startCatalogService(prepareLibrary({ size: 24 }));
  catalog = createCatalog({ baseUrl: CATALOG_BASE_URL, fetch: serviceFetch(service.port, (p, body) => raw.set(p, body)) });
  catalog.setDevice({ deviceId: "dev-contract", deviceName: "Studio PC", token: "", appVersion: "0.4.0", os: "Linux test" });
  catalog.setToken(await catalog.signup("Ada", `contract-${Date.now()}@example.com`, "correct horse", "Studio PC"));
});

afterAll(async () => {
  await service?.stop();
});

describe("catalog records from the real service", () => {
  let packs: Pack[] = [];
  const samples: Sample[] = [];

  it("packs, home sections and the account", async () => {
    const home = await catalog.home();
    expect(home).toHaveLength(sent("/v1/home", "sections").length);
    expect(new Set(home.map((s) => s.kind))).toEqual(new Set(["banner", "packs"]));
    // Nine packs fit in one row, so no home section has more.
    expect(unused(home, ["hasMore"])).toEqual([]);
    const list = await catalog.packs({ limit: 100 });
    expect(list.packs).toHaveLength(sent("/v1/packs", "packs").length);
    packs = list.packs;
    expect(unused(packs)).toEqual([]);
    expect(unused(home.flatMap((s) => s.packs))).toEqual([]);

    const me = await catalog.me();
    expect(me.app.latest).toBe(APP_VERSION);
    expect(me.announcements).toHaveLength((raw.get("/v1/me") as { announcements: unknown[] }).announcements.length);
    expect(unused([me])).toEqual([]);
    expect(unused(me.announcements)).toEqual([]);
    expect(new Set(me.announcements.map((a) => a.tone))).toEqual(new Set(["info", "offer", "warning"]));
  });

  it("sounds of every pack page and of searches, with did-you-mean", async () => {
    for (const pack of packs) {
      const page = await catalog.pack(pack.id);
      expect(page.pack).toEqual(pack);
      expect(page.samples).toHaveLength(sent(`/v1/packs/${pack.id}`, "samples").length);
      samples.push(...page.samples);
    }
    expect(unused(samples)).toEqual([]);
    expect(samples.some((s) => s.loop) && samples.some((s) => !s.loop)).toBe(true);

    const found = await catalog.samples([["q", "melody"], ["limit", 50]]);
    expect(found.samples).toHaveLength(sent("/v1/samples", "samples").length);
    expect(unused(found.samples)).toEqual([]);
    const respelt = await catalog.samples([["q", "melodu"]]);
    expect(respelt.didYouMean).toBe("melody");
    expect((await catalog.categories()).length).toBeGreaterThan(5);
    const similar = await catalog.similar(samples[0].id);
    expect(similar.ready).toBe(true);
    expect(similar.samples).toHaveLength(sent(`/v1/samples/${samples[0].id}/similar`, "samples").length);
  });

  it("MIDI files and their notes", async () => {
    const midiPack = packs.find((p) => p.midiCount > 0)!;
    const files = await catalog.midiFiles(midiPack.id);
    expect(files).toHaveLength(sent(`/v1/packs/${midiPack.id}/midi`, "midi").length);
    expect(unused(files)).toEqual([]);
    const notes = await catalog.midiNotes(files[0].id);
    expect(notes.ppq).toBeGreaterThan(0);
    expect(notes.bpm).not.toBeNull();
    expect(notes.notes).toHaveLength(sent(`/v1/midi/${files[0].id.slice(1)}/preview`, "notes").length);
    expect((await catalog.midiDownload(files[0].id)).url).toMatch(/^https:\/\//);
  });

  it("links, the download history and for-you", async () => {
    const withDemo = packs.find((p) => p.hasDemo)!;
    expect(await catalog.demoUrl(withDemo.id)).toMatch(/^https:\/\//);
    expect(await catalog.previewUrl(samples[0].id)).toMatch(/^https:\/\//);
    const one = await catalog.download(samples[0].id);
    expect(unused([one])).toEqual([]);
    const ids = samples.slice(1, 6).map((s) => s.id);
    const links = await catalog.downloadLinks(ids);
    expect(links.map((l) => l.id)).toEqual(ids);
    expect(unused(links)).toEqual([]);
    const library = await catalog.library(0);
    expect(library.items.map((i) => i.id).sort()).toEqual([samples[0].id, ...ids].sort());
    expect(library.next).toBeNull();
    expect(unused(library.items)).toEqual([]);
    const forYou = await catalog.forYou();
    expect(unused([forYou])).toEqual([]);
    expect(unused(forYou.packs)).toEqual([]);
  });

  it("follows and notifications, new and updated", async () => {
    // The demo library has new packs and updated ones within the last two weeks.
    for (const genre of new Set(packs.map((p) => p.genre))) await catalog.setFollow({ kind: "genre", value: genre }, true);
    const follows = await catalog.follows();
    expect(follows).toHaveLength(sent("/v1/follows", "follows").length);
    expect(unused(follows)).toEqual([]);
    const notes = await catalog.notifications(Date.now() - 1_209_600_000);
    expect(notes).toHaveLength(sent("/v1/notifications", "items").length);
    expect(new Set(notes.map((n) => n.reason))).toEqual(new Set(["new", "updated"]));
    expect(notes.every((n) => n.at > Date.now() - 1_209_600_000)).toBe(true);
  });

  it("navigation, product sections, products, their files of every kind and downloads", async () => {
    const nav = await catalog.nav();
    expect(nav).toHaveLength(sent("/v1/nav", "items").length);
    const sectionIds = nav.flatMap((n) => (n.sectionId === undefined ? [] : [n.sectionId]));
    expect(sectionIds.length).toBeGreaterThan(0);
    expect(unused(nav.filter((n) => n.sectionId !== undefined))).toEqual([]);
    const products = [];
    for (const id of sectionIds) {
      const section = await catalog.section(id);
      expect(section.products).toHaveLength(sent(`/v1/sections/${id}`, "products").length);
      expect(unused([section])).toEqual([]);
      for (const p of section.products) products.push(await catalog.product(p.id));
    }
    expect(unused(products)).toEqual([]);
    const files = products.flatMap((p) => p.files);
    expect(unused(files)).toEqual([]);
    expect(new Set(files.map((f) => f.kind))).toEqual(new Set(["upload", "link", "magnet"]));
    for (const kind of ["upload", "link", "magnet"]) {
      const product = products.find((p) => p.files.some((f) => f.kind === kind))!;
      const file = product.files.find((f) => f.kind === kind)!;
      const link = await catalog.productDownload(product.id, file.id);
      expect(link.version).toBe(product.version);
      expect(link.url).toMatch(kind === "magnet" ? /^magnet:\?xt=urn:btih:/ : /^https:\/\//);
    }
  });
});
