import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBrowseData, FOLLOWING_TOAST, NOTIFICATIONS_EVERY_MS, NOTIFICATIONS_SINCE_MS } from "../../src/features/browse/browseData";
import { createUserDataStore } from "../../src/userdata/store";
import { ApiError } from "../../src/catalog/client";
import type { Follow, Notification } from "../../src/catalog/records";

const NOW = 1_800_000_000_000;
const note = (at: number): Notification => ({ reason: "new", at, pack: { id: at, name: `P${at}` } as never });

async function setup(opts: { setFollow?: () => Promise<void>; follows?: Follow[] } = {}) {
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "a@b.c" });
  await store.ready;
  const toasts: string[] = [];
  const errors: unknown[] = [];
  const catalog = {
    nav: vi.fn(async () => Promise.reject(new Error("offline"))),
    follows: vi.fn(async () => opts.follows ?? []),
    setFollow: vi.fn(opts.setFollow ?? (async () => {})),
    notifications: vi.fn(async (_since: number) => [note(NOW - 5000), note(NOW - 9000)]),
  };
  const data = createBrowseData({
    catalog: catalog as never,
    store,
    model: { showToast: (m) => toasts.push(m), showError: (e) => errors.push(e) },
    bridge: { getDownloads: async () => [], subscribe: () => () => {} },
    now: () => NOW,
  });
  return { data, store, catalog, toasts, errors };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("browse data", () => {
  it("asks for 14 days of notifications at start and every 10 minutes; opening marks them seen", async () => {
    const { data, store, catalog } = await setup();
    data.start();
    await settle();
    expect(catalog.notifications).toHaveBeenLastCalledWith(NOW - NOTIFICATIONS_SINCE_MS);
    expect(data.unread.value).toBe(2);
    expect(data.navItems.value).toBeNull();
    await vi.advanceTimersByTimeAsync(NOTIFICATIONS_EVERY_MS);
    expect(catalog.notifications).toHaveBeenCalledTimes(2);
    data.markAllSeen();
    expect([store.seenAt(), data.unread.value]).toEqual([NOW - 5000, 0]);
    data.stop();
    await vi.advanceTimersByTimeAsync(NOTIFICATIONS_EVERY_MS);
    expect(catalog.notifications).toHaveBeenCalledTimes(2);
  });

  it("shows a follow at once, toasts and reloads notifications; a failure shows the error and reloads the follows", async () => {
    const ok = await setup();
    ok.data.start();
    await settle();
    const pack: Follow = { kind: "pack", value: "7" };
    const toggling = ok.data.toggleFollow(pack);
    expect(ok.data.isFollowing(pack)).toBe(true);
    await toggling;
    expect([ok.toasts, ok.catalog.setFollow.mock.calls[0]]).toEqual([[FOLLOWING_TOAST], [pack, true]]);
    expect(ok.catalog.notifications).toHaveBeenCalledTimes(2);

    const failing = await setup({ setFollow: () => Promise.reject(new ApiError(500, "x", "No follows today.")) });
    failing.data.start();
    await settle();
    await failing.data.toggleFollow(pack);
    await settle();
    expect((failing.errors[0] as Error).message).toBe("No follows today.");
    expect(failing.catalog.follows).toHaveBeenCalledTimes(2);
    expect(failing.data.isFollowing(pack)).toBe(false);
  });
});
