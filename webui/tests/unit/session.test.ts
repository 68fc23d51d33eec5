import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSession, SESSION_ENDED, SIGN_IN_NOT_SAVED, STILL_STARTING } from "../../src/app/session";
import { checkSignIn } from "../../src/app/signInRules";
import { ApiError, type AccountListener } from "../../src/catalog/client";
import { normaliseAccount } from "../../src/catalog/records";

const ACCOUNT = normaliseAccount({ email: "ada@example.com", name: "Ada", app: {}, announcements: [] });

function setup(opts: { token?: string; cached?: unknown; me?: () => Promise<unknown>; getAccount?: () => Promise<unknown>; setTokenAnswer?: boolean; focusTarget?: EventTarget; now?: () => number } = {}) {
  let listener: AccountListener | null = null;
  let requestToken = "";
  const puts: [string, string][] = [];
  const setTokens: string[] = [];
  const me = vi.fn(opts.me ?? (async () => ACCOUNT));
  const ping = vi.fn(async () => {});
  const session = createSession({
    focusTarget: opts.focusTarget ?? null,
    now: opts.now,
    bridge: {
      getAccount: (opts.getAccount as never) ?? (async () => ({ deviceId: "d", deviceName: "Studio", token: opts.token ?? "", appVersion: "0.4.0", os: "Linux" })),
      setToken: async (t: string) => (setTokens.push(t), opts.setTokenAnswer ?? true),
      getUiState: async () => "",
      cacheGet: async (key: string) => (key === "me" && opts.cached !== undefined ? JSON.stringify(opts.cached) : null),
      cachePut: async (key: string, value: string) => (puts.push([key, value]), true),
      stop: async () => {},
    },
    catalog: {
      setDevice: () => {},
      setToken: (t: string) => void (requestToken = t),
      hasToken: () => requestToken !== "",
      setAccountListener: (fn) => void (listener = fn),
      me: me as never,
      ping: ping as never,
      login: async () => "tok-new",
      signup: async () => "tok-new",
      logout: async () => {},
    },
  });
  return { session, me, ping, puts, setTokens, tell: (e: Parameters<AccountListener>[0]) => listener!(e), token: () => requestToken };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => (warn = vi.spyOn(console, "warn").mockImplementation(() => {})));
afterEach(() => {
  warn.mockRestore();
  vi.useRealTimers();
});

describe("sign-in checks", () => {
  it.each([
    ["login", "ada@example", "pw", "", "Enter a valid email address."],
    ["login", "a b@example.com", "pw", "", "Enter a valid email address."],
    ["login", " ada@example.com ", "", "", "Enter your password."],
    ["login", "ada@example.com", "seven77", "", null],
    ["signup", "ada@example.com", "seven77", "seven77", "Password must be at least 8 characters."],
    ["signup", "ada@example.com", "eight888", "eight88", "The passwords don't match."],
    ["signup", "ada@mail.example.com", "eight888", "eight888", null],
  ] as const)("%s %j %j %j", (mode, email, password, confirm, expected) => {
    expect(checkSignIn(mode, email, password, confirm)).toBe(expected);
  });
});

describe("start", () => {
  it.each([
    ["401 device mismatch", new ApiError(401, "device_mismatch", "Signed in elsewhere."), { kind: "signedOut", notice: "Signed in elsewhere." }],
    ["401 other", new ApiError(401, "expired", "Expired."), { kind: "signedOut", notice: SESSION_ENDED }],
    ["403 blocked", new ApiError(403, "account_blocked", "Blocked."), { kind: "signedOut", notice: "Blocked." }],
    ["403 other", new ApiError(403, "forbidden", "No."), { kind: "offline", message: "No.", hasToken: true }],
    ["426", new ApiError(426, "old", "Update."), { kind: "update", message: "Update." }],
    ["network", new ApiError(0, "network", "Offline."), { kind: "offline", message: "Offline.", hasToken: true }],
    ["any error", new Error("boom"), { kind: "offline", message: "boom", hasToken: true }],
  ])("ends a failed account read (%s) in a defined state", async (_, error, expected) => {
    const { session, setTokens, token } = setup({ token: "tok", me: () => Promise.reject(error) });
    await session.start();
    expect(session.state.value).toEqual(expected);
    if (expected.kind === "signedOut") {
      expect(setTokens).toEqual([""]);
      expect(token()).toBe("");
    }
  });

  it("shows “Can't connect” data when the account identity cannot be read", async () => {
    const { session } = setup({ getAccount: () => Promise.reject(new Error("bridge down")) });
    await session.start();
    expect(session.state.value).toEqual({ kind: "offline", message: "bridge down", hasToken: false });
  });

  it("keeps a cached account when its re-read fails for another reason", async () => {
    const { session, puts } = setup({ token: "tok", cached: { ...ACCOUNT, name: "Cached" }, me: () => Promise.reject(new ApiError(0, "network", "x")) });
    await session.start();
    await settle();
    expect(session.state.value).toMatchObject({ kind: "ready", account: { name: "Cached" } });
    expect(warn).toHaveBeenCalledWith("Tallowmere: could not check the account", expect.any(ApiError));
    expect(puts).toEqual([]);
  });
});

describe("account listener and sign-out", () => {
  it("signs out once, with the notice or the session message", async () => {
    const { session, tell, setTokens, puts } = setup({ token: "tok" });
    await session.start();
    tell({ kind: "signed_out", message: "" });
    tell({ kind: "blocked", message: "Blocked." });
    await settle();
    expect(session.state.value).toEqual({ kind: "signedOut", notice: "Blocked." });
    expect(setTokens).toEqual([""]);
    expect(puts.filter(([k]) => k === "me").map(([, v]) => v)).toEqual([JSON.stringify(ACCOUNT), "null"]);
    tell({ kind: "update", message: "New version." });
    expect(session.state.value).toEqual({ kind: "update", message: "New version." });
  });

  it("drops a start answer that arrives after a sign-out", async () => {
    let answer!: (a: unknown) => void;
    const { session, tell } = setup({ token: "tok", me: () => new Promise((r) => (answer = r)) });
    const started = session.start();
    await settle();
    tell({ kind: "signed_out", message: "" });
    answer(ACCOUNT);
    await started;
    expect(session.state.value).toEqual({ kind: "signedOut", notice: SESSION_ENDED });
  });
});

describe("sign-in", () => {
  it("fails before the account identity is known, and when the token cannot be saved", async () => {
    const early = setup();
    await expect(early.session.login("a@b.co", "pw")).rejects.toThrow(STILL_STARTING);
    const refused = setup({ setTokenAnswer: false });
    await refused.session.start();
    await expect(refused.session.login("a@b.co", "pw")).rejects.toThrow(SIGN_IN_NOT_SAVED);
    expect(refused.session.state.value.kind).toBe("signedOut");
  });

  it("stores the token, then opens the main window", async () => {
    const { session, setTokens, token } = setup();
    await session.start();
    await session.signup(" Ada ", " ada@example.com ", "eight888");
    expect(setTokens).toEqual(["tok-new"]);
    expect(token()).toBe("tok-new");
    expect(session.state.value).toMatchObject({ kind: "ready", account: ACCOUNT });
  });
});

describe("background checks", () => {
  it("ping every minute, re-read the account after ten, one at a time", async () => {
    vi.useFakeTimers();
    const { session, me, ping } = setup({ token: "tok" });
    await session.start();
    expect(me).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000 * 9);
    // Nine pings; the one extra read is the main window's five-minute refresh.
    expect(ping).toHaveBeenCalledTimes(9);
    expect(me).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(ping).toHaveBeenCalledTimes(9);
    expect(me).toHaveBeenCalledTimes(4);
    ping.mockImplementation(() => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(60_000 * 3);
    expect(ping).toHaveBeenCalledTimes(10);
    await session.backgroundCheck(true);
    expect(me).toHaveBeenCalledTimes(4);
  });

  it("the main window re-reads the account every five minutes and logs failures other than 401", async () => {
    vi.useFakeTimers();
    const { session, me } = setup({ token: "tok" });
    await session.start();
    me.mockRejectedValueOnce(new ApiError(500, "http_error", "x"));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(me).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith("Tallowmere: refreshing the account failed", expect.any(ApiError));
    me.mockRejectedValueOnce(new ApiError(401, "expired", "x"));
    await session.refreshAccount();
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("logs a failing check and stops checking once signed out", async () => {
    vi.useFakeTimers();
    const { session, ping, tell } = setup({ token: "tok" });
    await session.start();
    ping.mockRejectedValueOnce(new ApiError(0, "network", "x"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(warn).toHaveBeenCalledWith("Tallowmere: background check failed, trying again later", expect.any(ApiError));
    tell({ kind: "signed_out", message: "" });
    await vi.advanceTimersByTimeAsync(60_000 * 3);
    expect(ping).toHaveBeenCalledTimes(1);
  });
});

describe("review fixes", () => {
  it("a sign-in whose account read fails leaves no token behind, here or on the native side", async () => {
    let fail = true;
    const s = setup({ me: async () => (fail ? Promise.reject(new ApiError(0, "network", "Offline.")) : ACCOUNT) });
    await s.session.start();
    await expect(s.session.login("ada@example.com", "pw")).rejects.toThrow("Offline.");
    expect(s.token()).toBe("");
    expect(s.setTokens).toEqual(["tok-new", ""]);
    expect(s.session.state.value).toEqual({ kind: "signedOut", notice: "" });
    fail = false;
    await s.session.login("ada@example.com", "pw");
    expect(s.session.state.value.kind).toBe("ready");
  });

  it("window focus re-reads the account only when more than 60 s have passed since the last read", async () => {
    let clock = 1_000_000;
    const focus = new EventTarget();
    const s = setup({ token: "tok-1", focusTarget: focus, now: () => clock });
    await s.session.start();
    expect(s.me).toHaveBeenCalledTimes(1);
    clock += 30_000;
    focus.dispatchEvent(new Event("focus"));
    focus.dispatchEvent(new Event("focus"));
    await settle();
    expect(s.me).toHaveBeenCalledTimes(1);
    clock += 31_000;
    focus.dispatchEvent(new Event("focus"));
    await settle();
    focus.dispatchEvent(new Event("focus"));
    await settle();
    expect(s.me).toHaveBeenCalledTimes(2);
  });
});
