// The window while the catalog cannot be reached: with a stored token, the
// downloaded sounds in the one sound list of every view, played, sought,
// dragged, liked and sorted through the same player as the main window.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { signal } from "@preact/signals";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import type { AccountRecord } from "../catalog/records";
import { createDownloads, type Downloads } from "../model/downloads";
import { createMainModel, type MainModel } from "../model/mainModel";
import { MainContext, type MainServices } from "../shared/main";
import type { UserDataStore } from "../userdata/store";
import { SoundListView } from "../features/sounds/SoundListView";
import { EditSlot, PlayerProvider } from "../features/player/PlayerProvider";
import { PlayerBar } from "../features/player/PlayerBar";
import { useFindShortcut } from "../shared/ui/useFindShortcut";
import { playerDownloads } from "./downloadPort";
import { useEarlyToasts } from "./notices";
import { useUserData } from "./useUserData";
import "../features/browse/browse.css";

const STILL_WORKS = " Your downloaded sounds still work — play them and drag them into your DAW.";

/** Nothing in the offline library reads the account; the catalog that knows it cannot be reached. */
const NO_ACCOUNT: AccountRecord = Object.freeze({ email: "", name: "", app: { latest: "", updateUrl: "" }, announcements: [] });

export interface OfflineProps {
  message: string;
  hasToken: boolean;
  onRetry: () => void;
  bridge: Bridge;
  catalog: Catalog;
}

/** The offline state: the downloaded sounds while a token is stored, else just the failure. */
export function Offline(props: OfflineProps) {
  if (!props.hasToken)
    return (
      <div class="centre">
        <div class="card">
          <h1>Can't connect</h1>
          <p>{props.message}</p>
          <button class="primary" onClick={props.onRetry}>
            Try again
          </button>
        </div>
      </div>
    );
  return <OfflineLibrary {...props} />;
}

function OfflineLibrary(props: OfflineProps) {
  const model = useMemo(() => createMainModel({ account: "", place: null, writePlace: () => {} }), []);
  useEffect(() => () => model.dispose(), [model]);
  useEarlyToasts(model);
  const store = useUserData(props.bridge, null, (message) => model.showError(message));
  return store ? <Library props={props} model={model} store={store} /> : null;
}

/** The downloads of this computer, and whether their list has been read. */
function useOfflineDownloads(props: OfflineProps, model: MainModel, store: UserDataStore): { downloads: Downloads; ready: boolean } {
  const downloads = useMemo(
    () =>
      createDownloads({
        bridge: props.bridge,
        catalog: props.catalog,
        store,
        toast: model.showToast,
        showError: model.showError,
        now: Date.now,
        rereadAccount: () => {},
      }),
    [store],
  );
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let gone = false;
    // The downloaded set is published a task after the list is read.
    void downloads.start().then(() => setTimeout(() => gone || setReady(true), 0));
    return () => {
      gone = true;
      downloads.dispose();
    };
  }, [downloads]);
  return { downloads, ready };
}

function Library({ props, model, store }: { props: OfflineProps; model: MainModel; store: UserDataStore }) {
  const { bridge, catalog } = props;
  const { downloads, ready } = useOfflineDownloads(props, model, store);
  const services: MainServices = useMemo(
    () => ({
      model,
      catalog,
      bridge,
      store,
      downloads,
      account: signal(NO_ACCOUNT),
      session: { appVersion: "", rereadAccount: async () => null, signOut: async () => {} },
      now: Date.now,
      platformText: `${navigator.platform} ${navigator.userAgent}`,
    }),
    [store, downloads],
  );
  const forPlayer = useMemo(() => playerDownloads(downloads), [downloads]);
  const search = useRef<HTMLInputElement>(null);
  useFindShortcut(model, search);
  const library = store.slices.library.value;
  const onComputer = downloads.downloaded.value;
  const sounds = useMemo(() => library.filter((s) => onComputer.has(s.id)), [library, onComputer]);
  return (
    <MainContext.Provider value={services}>
      <PlayerProvider downloads={forPlayer} offline>
        <div class="offline">
          <div class="main-column">
            {model.errorBanner.value && (
              <div class="banner error" role="alert">
                <span>{model.errorBanner.value}</span>
                <button class="icon" aria-label="Dismiss" title="Dismiss" onClick={() => model.dismissError()}>
                  ✕
                </button>
              </div>
            )}
            <main class="content" id="content">
              <header class="offline-head">
                <h1>You're offline</h1>
                <p>
                  {props.message}
                  {STILL_WORKS}
                </p>
                <button class="primary" onClick={props.onRetry}>
                  Try again
                </button>
              </header>
              <input
                ref={search}
                class="search offline-search"
                type="search"
                placeholder="Search downloaded sounds"
                aria-label="Search downloaded sounds"
                value={model.query.value}
                onInput={(e) => model.setQuery(e.currentTarget.value)}
              />
              <SoundListView
                sounds={sounds}
                offline
                loading={!ready}
                emptyText="No downloaded sounds yet."
              />
            </main>
            <PlayerBar offline />
          </div>
          <EditSlot />
          {model.toast.value && (
            <div class="toast" role="status">
              {model.toast.value}
            </div>
          )}
        </div>
      </PlayerProvider>
    </MainContext.Provider>
  );
}
