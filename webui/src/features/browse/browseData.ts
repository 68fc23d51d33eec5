// What the browse views share for the life of the main window: the sidebar's
// navigation items, the follows, the notifications (every 10 minutes) and the
// home sections last drawn.
import { batch, computed, signal, type ReadonlySignal } from "@preact/signals-core";
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { logLine } from "../../lib/values";
import type { Catalog } from "../../catalog/client";
import type { Bridge } from "../../bridge/client";
import type { Follow, HomeSection, NavItem, Notification } from "../../catalog/records";
import type { MainModel } from "../../model/mainModel";
import type { UserDataStore } from "../../userdata/store";

export const NOTIFICATIONS_EVERY_MS = 600_000;
export const NOTIFICATIONS_SINCE_MS = 1_209_600_000;
export const FOLLOWING_TOAST = "Following — new packs show under the 🔔";
export const UNFOLLOWED_TOAST = "Unfollowed";

export interface BrowseDeps {
  catalog: Pick<Catalog, "nav" | "follows" | "setFollow" | "notifications">;
  store: Pick<UserDataStore, "slices" | "markSeen">;
  bridge: Pick<Bridge, "getDownloads" | "subscribe">;
  model: Pick<MainModel, "showToast" | "showError">;
  now: () => number;
  /** Ids on this computer kept by the downloads controller; without it the list is followed here. */
  downloaded?: ReadonlySignal<ReadonlySet<string>>;
}

const sameFollow = (a: Follow, b: Follow) => a.kind === b.kind && a.value === b.value;

export function createBrowseData(deps: BrowseDeps) {
  const { catalog, store, model, now } = deps;
  /** null until the catalog's items arrive (or for good when they cannot be loaded). */
  const navItems = signal<NavItem[] | null>(null);
  const follows = signal<readonly Follow[]>([]);
  const notifications = signal<readonly Notification[]>([]);
  const home = signal<HomeSection[] | null>(null);
  /** Ids of the sounds downloaded on this computer, kept in step with finished downloads. */
  const ownIds = signal<ReadonlySet<string>>(new Set());
  const downloadedIds = deps.downloaded ?? ownIds;
  const downloadedHere = computed(() => store.slices.library.value.filter((s) => downloadedIds.value.has(s.id)));
  const unread = computed(() => notifications.value.filter((n) => n.at > store.slices.seenAt.value).length);
  let timer: ReturnType<typeof setInterval> | null = null;
  let stopped = false;
  let stopListening: (() => void) | null = null;

  async function loadDownloaded(): Promise<void> {
    try {
      const ids = await deps.bridge.getDownloads();
      if (!stopped) ownIds.value = new Set(ids);
    } catch (e) {
      logLine("getDownloads failed", e);
    }
  }

  async function loadNav(): Promise<void> {
    try {
      const items = await catalog.nav();
      if (!stopped) navItems.value = items;
    } catch (e) {
      logLine("could not load the sidebar", e);
    }
  }

  async function loadFollows(): Promise<void> {
    try {
      const list = await catalog.follows();
      if (!stopped) follows.value = list;
    } catch (e) {
      logLine("could not load the follows", e);
    }
  }

  async function loadNotifications(): Promise<void> {
    try {
      const list = await catalog.notifications(now() - NOTIFICATIONS_SINCE_MS);
      if (!stopped) notifications.value = [...list].sort((a, b) => b.at - a.at);
    } catch (e) {
      logLine("could not load the notifications", e);
    }
  }

  return {
    navItems,
    follows,
    notifications,
    unread,
    home,
    downloadedIds,
    downloadedHere,
    start(): void {
      if (!deps.downloaded) {
        void loadDownloaded();
        stopListening = deps.bridge.subscribe("downloadState", (state) => {
          if (state.status === "done" && !ownIds.peek().has(state.id)) ownIds.value = new Set([...ownIds.peek(), state.id]);
        });
      }
      void loadNav();
      void loadFollows();
      void loadNotifications();
      timer = setInterval(() => void loadNotifications(), NOTIFICATIONS_EVERY_MS);
    },
    stop(): void {
      stopped = true;
      stopListening?.();
      if (timer !== null) clearInterval(timer);
    },
    isFollowing: (follow: Follow) => follows.value.some((f) => sameFollow(f, follow)),
    /** Shows the change at once; on failure shows the error and reloads the follows. */
    async toggleFollow(follow: Follow): Promise<void> {
      const on = !follows.peek().some((f) => sameFollow(f, follow));
      follows.value = on ? [...follows.peek(), follow] : follows.peek().filter((f) => !sameFollow(f, follow));
      try {
        await catalog.setFollow(follow, on);
        model.showToast(on ? FOLLOWING_TOAST : UNFOLLOWED_TOAST);
        void loadNotifications();
      } catch (e) {
        model.showError(e);
        void loadFollows();
      }
    },
    /** Opening the panel marks everything up to the newest notification as seen. */
    markAllSeen(): void {
      const newest = notifications.peek()[0];
      if (newest) batch(() => store.markSeen(newest.at));
    },
  };
}

export type BrowseData = ReturnType<typeof createBrowseData>;

export const BrowseContext = createContext<BrowseData | null>(null);

export function useBrowse(): BrowseData {
  const data = useContext(BrowseContext);
  if (!data) throw new Error("a browse view outside the main window");
  return data;
}
