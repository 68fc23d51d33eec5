// The signed-in main window: sidebar, top bar, error banner, the current view,
// dialogs and the toast. It owns the window's model, the user data store and
// the browse data for one account; a new account gets new ones.
import { useEffect, useMemo, useRef } from "preact/hooks";
import { signal } from "@preact/signals";
import { useEarlyToasts } from "./notices";
import type { AccountRecord } from "../catalog/records";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import { createPlaceWriter, type Place } from "../bridge/place";
import { createMainModel, type MainModel } from "../model/mainModel";
import type { UserDataStore } from "../userdata/store";
import { MainContext, type AccountPort, type MainServices } from "../shared/main";
import { BrowseContext, createBrowseData } from "../features/browse/browseData";
import { Sidebar } from "../features/browse/Sidebar";
import { TopBar } from "../features/browse/TopBar";
import { BrowseDialogs } from "../features/browse/Dialogs";
import { Home } from "../features/browse/PacksView";
import { AccountBox } from "../features/account/AccountBox";
import { AccountDialogs, isAccountDialog } from "../features/account/AccountDialogs";
import { Banners } from "../features/account/Banners";
import { createDownloads } from "../model/downloads";
import { SoundListSlot } from "../shared/ui/SoundList";
import { SoundListView } from "../features/sounds/SoundListView";
import { DownloadsPanel } from "../features/downloads/DownloadsPanel";
import { useUserData } from "./useUserData";
import { ViewHost } from "./ViewHost";
import { playerDownloads } from "./downloadPort";
import { DetailSlot, EditSlot, PlayerProvider } from "../features/player/PlayerProvider";
import { PlayerBar } from "../features/player/PlayerBar";
import type { Session } from "./session";
import "../features/browse/browse.css";

function ErrorBanner({ model }: { model: MainModel }) {
  const message = model.errorBanner.value;
  const retry = model.errorRetry.value;
  if (!message) return null;
  return (
    <div class="banner error" role="alert">
      <span>{message}</span>
      {retry && (
        <button
          class="secondary"
          onClick={() => {
            model.dismissError();
            retry();
          }}
        >
          Try again
        </button>
      )}
      <button class="icon" aria-label="Dismiss" title="Dismiss" onClick={() => model.dismissError()}>
        ✕
      </button>
    </div>
  );
}

function Toast({ model }: { model: MainModel }) {
  const message = model.toast.value;
  return message ? (
    <div class="toast" role="status">
      {message}
    </div>
  ) : null;
}

/**
 * The current view. Home stays drawn (hidden) once shown, so going back to it
 * costs a style change rather than building the page again.
 */
function Content({ model }: { model: MainModel }) {
  const scroller = useRef<HTMLElement>(null);
  const homeKept = useRef(false);
  const view = model.view.value;
  const onHome = view.kind === "packs" && model.catalogQuery.value === "";
  homeKept.current ||= onHome;
  const entry = model.entry.value;
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [entry]);
  return (
    <main class="content" id="content" ref={scroller}>
      {homeKept.current && (
        <div hidden={!onHome}>
          <Home active={onHome} />
        </div>
      )}
      {!onHome && <ViewHost kind={view.kind} />}
    </main>
  );
}

export interface MainWindowProps {
  account: AccountRecord;
  place: Place | null;
  session: Session;
  bridge: Bridge;
  catalog: Catalog;
}

/** The model lives as long as the window of one account and writes the window place. */
function useMainModel(bridge: Bridge, account: AccountRecord, place: Place | null): MainModel {
  const model = useMemo(() => createMainModel({ account: account.email, place, writePlace: createPlaceWriter(bridge).schedule }), []);
  useEffect(() => () => model.dispose(), [model]);
  useEarlyToasts(model);
  return model;
}

function Window({ props, model, store }: { props: MainWindowProps; model: MainModel; store: UserDataStore }) {
  const { bridge, catalog, account, session } = props;
  const downloads = useMemo(
    () => createDownloads({ bridge, catalog, store, toast: model.showToast, showError: model.showError, now: Date.now, rereadAccount: () => void session.refreshAccount() }),
    [store],
  );
  useEffect(() => {
    void downloads.start();
    const stopFollowing = downloads.followPreview(model.nowPlaying, () => store.prefs().autoDownload);
    return () => {
      stopFollowing();
      downloads.dispose();
    };
  }, [downloads]);
  const browse = useMemo(() => createBrowseData({ catalog, store, model, bridge, now: Date.now, downloaded: downloads.downloaded }), [store]);
  useEffect(() => {
    browse.start();
    return () => browse.stop();
  }, [browse]);
  const accountPort: AccountPort = useMemo(
    () => ({
      appVersion: session.identity()?.appVersion ?? "",
      rereadAccount: async () => {
        await session.refreshAccount();
        const now = session.state.peek();
        return now.kind === "ready" ? now.account : null;
      },
      signOut: () => session.signOutByUser(),
    }),
    [session],
  );
  // The account is re-read every few minutes, on focus and after downloads; each
  // read is a new object. The services (and the sampler built on them) stay the
  // same; only the readers of the account follow it.
  const accountNow = useMemo(() => signal(account), []);
  accountNow.value = account;
  const services: MainServices = useMemo(
    () => ({ model, catalog, bridge, store, downloads, account: accountNow, session: accountPort, now: Date.now, platformText: `${navigator.platform} ${navigator.userAgent}` }),
    [store],
  );
  const forPlayer = useMemo(() => playerDownloads(downloads), [downloads]);
  useEffect(
    () =>
      model.setSoundActions({
        onReport: (sound) => model.openDialog({ kind: "feedback", about: { label: sound.name, sampleId: sound.id, packId: sound.packId } }),
      }),
    [],
  );
  // The sampler's state is read, and the current kit put back on the pads, as the window opens.
  useEffect(() => {
    let close: (() => void) | null = null;
    let gone = false;
    void import("../features/instrument/windowSampler").then((m) => {
      if (!gone) close = m.openSampler(services);
    });
    return () => {
      gone = true;
      close?.();
    };
  }, [services]);
  // "Sync all" shows its job in the downloads panel at once.
  const syncAll = () => {
    downloads.syncAll();
    model.closeDialog();
    model.downloadsOpen.value = true;
  };
  const dialog = model.dialog.value;
  return (
    <MainContext.Provider value={services}>
      <SoundListSlot.Provider value={SoundListView}>
      <BrowseContext.Provider value={browse}>
        <PlayerProvider downloads={forPlayer}>
          <div class="main-window">
            <Sidebar accountBox={<AccountBox />} />
            <div class="main-column">
              <TopBar />
              <ErrorBanner model={model} />
              <Banners account={account} version={accountPort.appVersion} />
              <div class="content-row">
                <Content model={model} />
                <DetailSlot />
              </div>
              <PlayerBar />
            </div>
            {dialog &&
              (isAccountDialog(dialog) ? <AccountDialogs dialog={dialog} onSyncAll={syncAll} syncing={downloads.syncing.value} /> : <BrowseDialogs dialog={dialog} />)}
            {model.downloadsOpen.value && <DownloadsPanel />}
            <EditSlot />
            <Toast model={model} />
          </div>
        </PlayerProvider>
      </BrowseContext.Provider>
      </SoundListSlot.Provider>
    </MainContext.Provider>
  );
}

export function MainWindow(props: MainWindowProps) {
  const model = useMainModel(props.bridge, props.account, props.place);
  const store = useUserData(props.bridge, props.account.email, (message) => model.showError(message));
  return store ? <Window props={props} model={model} store={store} /> : null;
}
