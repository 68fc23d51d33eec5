// The top level: what the window shows, signing in and out, and the account
// checks that run while the main window is open.
import { signal } from "@preact/signals";
import { errorText, logFailed, logLine } from "../lib/values";
import type { AccountIdentity, Bridge } from "../bridge/client";
import { loadPlace, placeFor, type Place } from "../bridge/place";
import { cacheRead, cacheWrite, isCachedAccount } from "../bridge/memory";
import { ApiError, type Catalog } from "../catalog/client";
import { normaliseAccount, type AccountRecord } from "../catalog/records";

export const SESSION_ENDED = "Your session ended. Please sign in again.";
export const SIGN_IN_NOT_SAVED = "Could not save your sign-in on this computer.";
export const STILL_STARTING = "Tallowmere is still starting. Please try again.";
export const CHECK_INTERVAL_MS = 60_000;
export const FULL_CHECK_AFTER_MS = 600_000;
export const MAIN_WINDOW_REFRESH_MS = 300_000;
/** Window focus re-reads the account only when its last read is older than this. */
export const FOCUS_REFRESH_AFTER_MS = 60_000;

export type TopState =
  | { kind: "starting" }
  | { kind: "signedOut"; notice: string }
  | { kind: "ready"; account: AccountRecord; place: Place | null }
  | { kind: "offline"; message: string; hasToken: boolean }
  | { kind: "update"; message: string };

export interface SessionDeps {
  bridge: Pick<Bridge, "getAccount" | "setToken" | "getUiState" | "cacheGet" | "cachePut" | "stop">;
  catalog: Pick<Catalog, "setDevice" | "setToken" | "hasToken" | "setAccountListener" | "me" | "ping" | "login" | "signup" | "logout">;
  now?: () => number;
  /** Where focus events come from; the page's window by default. */
  focusTarget?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
}

export function createSession(deps: SessionDeps) {
  const { bridge, catalog } = deps;
  const now = deps.now ?? (() => Date.now());
  const focusTarget = deps.focusTarget === undefined ? (typeof window !== "undefined" ? window : null) : deps.focusTarget;
  const state = signal<TopState>({ kind: "starting" });
  let identity: AccountIdentity | null = null;
  // Raised by every start, sign-in and sign-out; an answer for an older one is dropped.
  let generation = 0;
  let lastFullCheck = -Infinity;
  let lastRead = -Infinity;
  let cachedAccountText = "";
  let checking = false;
  let checkTimer: ReturnType<typeof setInterval> | null = null;
  let refreshTimer: ReturnType<typeof setInterval> | null = null;

  const onFocus = () => {
    if (now() - lastRead > FOCUS_REFRESH_AFTER_MS) void refreshAccount();
  };

  function setState(next: TopState): void {
    state.value = next;
    if (next.kind === "ready" && checkTimer === null) {
      checkTimer = setInterval(() => void backgroundCheck(false), CHECK_INTERVAL_MS);
      refreshTimer = setInterval(() => void refreshAccount(), MAIN_WINDOW_REFRESH_MS);
      focusTarget?.addEventListener("focus", onFocus);
    } else if (next.kind !== "ready" && checkTimer !== null) {
      clearInterval(checkTimer);
      clearInterval(refreshTimer!);
      checkTimer = refreshTimer = null;
      focusTarget?.removeEventListener("focus", onFocus);
    }
  }

  function remember(account: AccountRecord): void {
    lastRead = now();
    const textForm = JSON.stringify(account);
    if (textForm === cachedAccountText) return;
    cachedAccountText = textForm;
    cacheWrite(bridge, "me", account);
  }

  /** A freshly checked account opens the main window at the place saved for it. */
  function openMainWindow(account: AccountRecord, place: Place | null): void {
    lastFullCheck = now();
    remember(account);
    setState({ kind: "ready", account, place: placeFor(place, account.email) });
  }

  /** A freshly read account replaces the shown one. */
  function accountRead(account: AccountRecord, fullCheck = true): void {
    if (fullCheck) lastFullCheck = now();
    remember(account);
    const current = state.value;
    if (current.kind === "ready") setState({ ...current, account });
  }

  function signOut(notice: string): void {
    generation++;
    const alreadyOut = state.value.kind === "signedOut" && !catalog.hasToken();
    catalog.setToken("");
    setState({ kind: "signedOut", notice });
    if (alreadyOut) return;
    cachedAccountText = "null";
    cacheWrite(bridge, "me", null);
    bridge.setToken("").then(
      (ok) => {
        if (!ok) logLine("could not clear the saved sign-in");
      },
      (e) => logLine("could not clear the saved sign-in", e),
    );
  }

  /** Account-level failures end in a defined state; true when the error was one of them. */
  function applyFailureRule(error: unknown): boolean {
    if (!(error instanceof ApiError)) return false;
    if (error.status === 401) {
      signOut(error.code === "device_mismatch" ? error.message : SESSION_ENDED);
      return true;
    }
    if (error.status === 403 && error.code.startsWith("account_")) {
      signOut(error.message);
      return true;
    }
    if (error.status === 426) {
      generation++;
      setState({ kind: "update", message: error.message });
      return true;
    }
    return false;
  }

  catalog.setAccountListener((event) => {
    if (event.kind === "update") {
      generation++;
      setState({ kind: "update", message: event.message });
    } else signOut(event.message || SESSION_ENDED);
  });

  async function start(): Promise<void> {
    const run = ++generation;
    setState({ kind: "starting" });
    let hasToken = false;
    try {
      identity = await bridge.getAccount();
      catalog.setDevice(identity);
      if (run !== generation) return;
      if (!identity.token) {
        catalog.setToken("");
        setState({ kind: "signedOut", notice: "" });
        return;
      }
      hasToken = true;
      catalog.setToken(identity.token);
      const [place, cached] = await Promise.all([loadPlace(bridge), cacheRead(bridge, "me", isCachedAccount)]);
      if (run !== generation) return;
      if (cached) {
        const account = normaliseAccount(cached);
        cachedAccountText = JSON.stringify(account);
        setState({ kind: "ready", account, place: placeFor(place, account.email) });
        try {
          const fresh = await catalog.me();
          if (run === generation) accountRead(fresh);
        } catch (e) {
          if (run === generation && !applyFailureRule(e)) logLine("could not check the account", e);
        }
        return;
      }
      const account = await catalog.me();
      if (run !== generation) return;
      openMainWindow(account, place);
    } catch (e) {
      if (run !== generation || applyFailureRule(e)) return;
      setState({ kind: "offline", message: errorText(e), hasToken });
    }
  }

  async function signInWithToken(token: string): Promise<void> {
    if (!(await bridge.setToken(token))) throw new Error(SIGN_IN_NOT_SAVED);
    const run = ++generation;
    catalog.setToken(token);
    try {
      const [account, place] = await Promise.all([catalog.me(), loadPlace(bridge)]);
      if (run !== generation) return;
      openMainWindow(account, place);
    } catch (e) {
      // Signed out or sent to the update screen meanwhile: that state tells the user.
      if (run !== generation || applyFailureRule(e)) return;
      // The form still shows signed out, so no token may stay behind: a later
      // wrong password would otherwise read as an ended session.
      catalog.setToken("");
      bridge.setToken("").then(
        (ok) => {
          if (!ok) logLine("could not clear the saved sign-in");
        },
        (e2) => logLine("could not clear the saved sign-in", e2),
      );
      throw e;
    }
  }

  async function backgroundCheck(full: boolean): Promise<void> {
    if (checking || state.value.kind !== "ready") return;
    checking = true;
    const run = generation;
    try {
      if (full || now() - lastFullCheck >= FULL_CHECK_AFTER_MS) {
        const account = await catalog.me();
        if (run === generation) accountRead(account);
      } else await catalog.ping();
    } catch (e) {
      logLine("background check failed, trying again later", e);
    } finally {
      checking = false;
    }
  }

  /** The main window's re-read of the account; a 401 is left to the account listener. */
  async function refreshAccount(): Promise<void> {
    const run = generation;
    try {
      const account = await catalog.me();
      if (run === generation) accountRead(account, false);
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 401)) logLine("refreshing the account failed", e);
    }
  }

  return {
    state,
    refreshAccount,
    identity: () => identity,
    start,
    signOut,
    applyFailureRule,
    backgroundCheck,

    async login(email: string, password: string): Promise<void> {
      if (!identity) throw new Error(STILL_STARTING);
      await signInWithToken(await catalog.login(email.trim(), password, identity.deviceName));
    },
    async signup(name: string, email: string, password: string): Promise<void> {
      if (!identity) throw new Error(STILL_STARTING);
      await signInWithToken(await catalog.signup(name.trim(), email.trim(), password, identity.deviceName));
    },
    /** The account menu's "Sign out". */
    async signOutByUser(): Promise<void> {
      try {
        await bridge.stop();
      } catch (e) {
        logFailed("stop", e);
      }
      try {
        await catalog.logout();
      } catch (e) {
        logLine("sign out request failed", e);
      }
      signOut("");
    },
  };
}

export type Session = ReturnType<typeof createSession>;
