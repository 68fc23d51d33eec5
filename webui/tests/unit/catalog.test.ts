import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError, createCatalog, queryString, type AccountEvent } from "../../src/catalog/client";
import {
  isPackUpdated,
  normaliseAccount,
  normaliseHomeSections,
  normaliseMidiFile,
  normaliseMidiNote,
  normalisePack,
  normaliseSample,
} from "../../src/catalog/records";

type Answer = { status: number; body?: string } | "fail" | "hang";

function setup(answer: Answer | ((url: string) => Answer), base = "https://cat.example/") {
  const requests: { url: string; init: RequestInit }[] = [];
  const events: AccountEvent[] = [];
  let clock = 1_000_000;
  const catalog = createCatalog({
    baseUrl: base,
    now: () => clock,
    fetch: (url, init) => {
      requests.push({ url, init });
      const a = typeof answer === "function" ? answer(url) : answer;
      if (a === "fail") return Promise.reject(new TypeError("Failed to fetch"));
      if (a === "hang")
        return new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
      return Promise.resolve(new Response(a.body ?? null, { status: a.status }));
    },
  });
  catalog.setAccountListener((e) => events.push(e));
  return { catalog, requests, events, advance: (ms: number) => (clock += ms) };
}

const json = (status: number, value: unknown) => ({ status, body: JSON.stringify(value) });

afterEach(() => vi.useRealTimers());

describe("request operation", () => {
  it("sends device headers, the bearer token and JSON bodies to the base URL without its trailing slash", async () => {
    const { catalog, requests } = setup(json(200, { token: "t1" }));
    catalog.setDevice({ deviceId: "dev", deviceName: "Studio", token: "", appVersion: "0.4.0", os: "x".repeat(100) });
    await catalog.me();
    expect(requests[0].url).toBe("https://cat.example/v1/me");
    expect(requests[0].init.headers).toEqual({ "X-Device-Id": "dev", "X-App-Version": "0.4.0", "X-Device-OS": "x".repeat(60) });
    catalog.setToken("abc");
    expect(await catalog.login("a@b.co", "pw", "Studio")).toBe("t1");
    expect(requests[1].init).toMatchObject({
      method: "POST",
      body: JSON.stringify({ email: "a@b.co", password: "pw", deviceName: "Studio" }),
      headers: { Authorization: "Bearer abc", "Content-Type": "application/json" },
    });
  });

  it("fails with a network error after 20000 ms without an answer", async () => {
    vi.useFakeTimers();
    const { catalog } = setup("hang");
    const result = catalog.ping().catch((e) => e);
    await vi.advanceTimersByTimeAsync(19_999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toMatchObject({ name: "ApiError", status: 0, code: "network", message: "Can't reach Tallowmere. Check your internet connection and try again." });
  });

  it.each([
    ["a failed send", "fail" as Answer, 0, "network", "Can't reach Tallowmere. Check your internet connection and try again."],
    ["500 with a code only", json(500, { error: { code: "boom" } }), 500, "boom", "Request failed (HTTP 500)."],
    ["500 whose body is not JSON", { status: 500, body: "<html>" }, 500, "http_error", "Request failed (HTTP 500)."],
    ["403 with code and message", json(403, { error: { code: "account_blocked", message: "Blocked." } }), 403, "account_blocked", "Blocked."],
    ["200 with an empty body", { status: 200 }, 200, "bad_response", "The server sent an invalid response."],
    ["200 with text", { status: 200, body: "ok" }, 200, "bad_response", "The server sent an invalid response."],
  ])("maps %s", async (_, answer, status, code, message) => {
    const { catalog } = setup(answer);
    const error = await catalog.ping().catch((e) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, code, message });
  });

  it.each([
    ["426", true, json(426, { error: { code: "too_old", message: "Please update." } }), [{ kind: "update", message: "Please update." }]],
    ["426 signed out", false, json(426, {}), [{ kind: "update", message: "Request failed (HTTP 426)." }]],
    ["401 device mismatch", true, json(401, { error: { code: "device_mismatch", message: "Used elsewhere." } }), [{ kind: "signed_out", message: "Used elsewhere." }]],
    ["401 other code", true, json(401, { error: { code: "expired", message: "Expired." } }), [{ kind: "signed_out", message: "" }]],
    ["401 without token", false, json(401, { error: { code: "device_mismatch", message: "x" } }), []],
    ["403 suspended", true, json(403, { error: { code: "account_suspended", message: "Suspended." } }), [{ kind: "blocked", message: "Suspended." }]],
    ["403 other code", true, json(403, { error: { code: "forbidden" } }), []],
    ["403 without token", false, json(403, { error: { code: "account_blocked" } }), []],
    ["500", true, json(500, {}), []],
  ])("tells the account listener on %s", async (_, signedIn, answer, expected) => {
    const { catalog, events } = setup(answer);
    if (signedIn) catalog.setToken("tok");
    await expect(catalog.me()).rejects.toBeInstanceOf(ApiError);
    expect(events).toEqual(expected);
  });

  it("fails on a missing required field with bad_response 500, and on a missing pack with not_found", async () => {
    await expect(setup(json(200, { token: "" })).catalog.login("a", "b", "c")).rejects.toMatchObject({ status: 500, code: "bad_response" });
    await expect(setup(json(200, {})).catalog.previewUrl("5")).rejects.toMatchObject({ status: 500, code: "bad_response" });
    await expect(setup(json(200, { ppq: 0 })).catalog.midiNotes("m3")).rejects.toMatchObject({ status: 500, code: "bad_response" });
    await expect(setup(json(200, { pack: { id: "1" } })).catalog.pack(1)).rejects.toMatchObject({ status: 404, code: "not_found", message: "Pack not found" });
  });

  it("builds query strings and paths", async () => {
    expect(queryString([["q", "kick drum"], ["section", ""], ["midi", undefined], ["offset", 0], ["x", "a&b"]])).toBe("?q=kick+drum&offset=0&x=a%26b");
    expect(queryString([["q", ""]])).toBe("");
    const { catalog, requests } = setup(json(200, { items: [{ id: 12, size: 5 }, { id: "x" }, { id: 0 }], next: null }));
    expect(await catalog.library(0)).toEqual({ items: [{ id: "12", size: 5 }], next: null });
    await catalog.midiNotes("m77").catch(() => {});
    expect(requests.map((r) => r.url)).toEqual(["https://cat.example/v1/library?after=0", "https://cat.example/v1/midi/77/preview"]);
    expect(catalog.coverUrl(4)).toBe("https://cat.example/v1/packs/4/cover");
  });

  it("lists categories from a bare list or a wrapped one, empty ones dropped", async () => {
    const items = [{ category: "Drums / Kicks", count: 3 }, { category: "" }, { count: 1 }, "Bass"];
    expect(await setup(json(200, items)).catalog.categories()).toEqual(["Drums / Kicks"]);
    expect(await setup(json(200, { categories: items })).catalog.categories()).toEqual(["Drums / Kicks"]);
  });

  it("remembers preview links for 45 minutes and forgets them all at 2000", async () => {
    const { catalog, requests, advance } = setup((url) => json(200, { url: `https://files.example/${url.split("/")[5]}` }));
    expect(await catalog.previewUrl("7")).toBe("https://files.example/7");
    advance(2_699_999);
    await catalog.previewUrl("7");
    expect(requests).toHaveLength(1);
    advance(1);
    await catalog.previewUrl("7");
    expect(requests).toHaveLength(2);
    for (let i = 1; i < 2000; i++) await catalog.previewUrl(String(1000 + i));
    await catalog.previewUrl("7");
    expect(requests).toHaveLength(2001);
    await catalog.previewUrl("5000");
    await catalog.previewUrl("7");
    expect(requests).toHaveLength(2003);
  });
});

describe("record normalisers", () => {
  it.each([
    [{ id: 42, name: "Kick" }, "42"],
    [{ id: "42" }, "42"],
    [{ id: 0 }, null],
    [{ id: "012" }, null],
    [{ id: "1234567890123" }, null],
    [{ id: 4.5 }, null],
    [{ id: 1e21 }, null],
    ["42", null],
  ])("sample id of %j", (raw, id) => expect(normaliseSample(raw)?.id ?? null).toBe(id));

  it("fills every sample field from a hostile record", () => {
    expect(
      normaliseSample({ id: 9, type: "loop", bpm: 119.6, key: "", tags: ["a", 1, ...Array(20).fill("t")], folder: "f".repeat(400), fileName: 7, duration: NaN }),
    ).toEqual({
      id: "9", packId: 0, packName: "", name: "", format: "", category: "", peaks: "", loop: true, bpm: 120, key: null,
      duration: 0, sampleRate: 0, channels: 0, size: 0, labels: ["a", ...Array(11).fill("t")], folder: "f".repeat(300), fileName: "",
    });
    expect(normaliseSample({ id: 9, loop: "true", bpm: -4, labels: "x", tags: ["y"] })).toMatchObject({ loop: false, bpm: null, labels: ["y"] });
  });

  it.each([
    [{ id: 1, color: "#abc" }, ""],
    [{ id: 1, color: "#A1b2C3" }, "#A1b2C3"],
    [{ id: 1, color: "#a1b2c3x" }, ""],
  ])("pack color %j", (raw, color) => expect(normalisePack(raw)?.color).toBe(color));

  it("drops packs without a number id and defaults the rest", () => {
    expect(normalisePack({ id: "1" })).toBeNull();
    expect(normalisePack({ id: 3, tags: ["a", 2], region: "eastern", publishedAt: "x", featured: 1 })).toMatchObject({
      id: 3, tags: ["a"], region: "", publishedAt: null, featured: false,
    });
  });

  it.each([
    [{ updatedAt: null, publishedAt: null }, false],
    [{ updatedAt: 990_000_000, publishedAt: null }, true],
    [{ updatedAt: 1_000_000_000 - 2_592_000_001, publishedAt: null }, false],
    [{ updatedAt: 990_000_000, publishedAt: 990_000_000 - 3_600_000 }, false],
    [{ updatedAt: 990_000_000, publishedAt: 990_000_000 - 3_600_001 }, true],
  ])("pack updated %j", (pack, expected) => expect(isPackUpdated(pack, 1_000_000_000)).toBe(expected));

  it("reads MIDI files and notes", () => {
    expect(normaliseMidiFile({ id: 0 })).toBeNull();
    expect(normaliseMidiFile({ id: "3" })).toBeNull();
    expect(normaliseMidiFile({ id: 3, shape: "AB+/=", bpm: 90.4 })).toMatchObject({ id: "m3", shape: "AB+/=", bpm: 90 });
    expect(normaliseMidiFile({ id: 3, shape: "<svg>" })?.shape).toBe("");
    expect(normaliseMidiNote([0, 96, 60, 100])).toEqual([0, 96, 60, 100]);
    for (const bad of [[0, 96, 128, 100], [0, 96, 60], [-1, 96, 60, 100], [0, 96, 60, NaN], "x"]) expect(normaliseMidiNote(bad)).toBeNull();
  });

  it("keeps only https links in the account record", () => {
    expect(
      normaliseAccount({
        email: "a@b.co", name: 5, app: { latest: "1.2", updateUrl: "http://x" },
        announcements: [{ id: 1, title: "Hi", linkUrl: "https://x", tone: "offer" }, "junk", { id: 2, tone: "loud", linkUrl: "javascript:1" }],
      }),
    ).toEqual({
      email: "a@b.co", name: "", app: { latest: "1.2", updateUrl: "" },
      announcements: [
        { id: 1, title: "Hi", message: "", linkUrl: "https://x", linkLabel: "", tone: "offer" },
        { id: 2, title: "", message: "", linkUrl: "", linkLabel: "", tone: "info" },
      ],
    });
  });

  it("builds home sections", () => {
    const packs = [{ id: 1 }];
    const sections = normaliseHomeSections(
      [
        { id: "featured", packs, hasMore: true },
        { id: "custom-12", packs, hasMore: true },
        { id: "banner-3", kind: "banner", image: "/v1/home/banners/3/image", linkPack: 4 },
        { id: "banner-4", kind: "banner", image: "https://evil.example/x.png" },
        { id: "new", packs: [{ id: "x" }] },
        { id: "other", packs },
        { id: 5, packs },
      ],
      "https://cat.example",
    );
    expect(sections.map((s) => [s.id, s.kind, s.hasMore, s.image])).toEqual([
      ["featured", "packs", true, null],
      ["custom-12", "packs", false, null],
      ["banner-3", "banner", false, "https://cat.example/v1/home/banners/3/image"],
      ["banner-4", "banner", false, null],
    ]);
  });
});
