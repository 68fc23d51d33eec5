// The views behind the sign-in form load on first use, so the page that starts
// the app stays small however many views the main window grows.
import type { MainWindow } from "./MainWindow";
import type { Offline } from "./Offline";

export interface LoadedViews {
  MainWindow: typeof MainWindow;
  Offline: typeof Offline;
}

let loading: Promise<LoadedViews> | null = null;

export function loadViews(): Promise<LoadedViews> {
  loading ??= Promise.all([import("./MainWindow"), import("./Offline")]).then(([main, offline]) => ({
    MainWindow: main.MainWindow,
    Offline: offline.Offline,
  }));
  // A failed load is not kept, so that "Try again" loads again.
  loading.catch(() => (loading = null));
  return loading;
}
