import type { ComponentType } from "preact";
import { useState } from "preact/hooks";
import type { AccountRecord } from "../catalog/records";
import type { Place, View, ViewKind } from "../bridge/place";
import type { UserDataStore } from "../userdata/store";
import { dismissError, errorBanner, showError, toast } from "./notices";
import { useUserData } from "./useUserData";
import type { Session } from "./session";

export interface ViewProps {
  view: View;
  account: AccountRecord;
  store: UserDataStore;
}

/** The content views by view kind; each later view registers itself here. */
export const views: Partial<Record<ViewKind, ComponentType<ViewProps>>> = {};

function Placeholder({ view }: ViewProps) {
  return (
    <section class="view-placeholder" data-view={view.kind}>
      <h1>{view.kind === "packs" ? "Packs" : view.kind}</h1>
    </section>
  );
}

function AccountBox({ account, session }: { account: AccountRecord; session: Session }) {
  const [menuOpen, setMenuOpen] = useState(false);
  const label = account.name || account.email;
  return (
    <div class="account-box">
      <span class="avatar" aria-hidden="true">
        {(label[0] ?? "?").toUpperCase()}
      </span>
      <span class="account-name" title={account.name ? undefined : account.email}>
        {label}
      </span>
      <button class="icon" aria-label="Account menu" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
        ⋯
      </button>
      {menuOpen && (
        <div class="menu" role="menu">
          <hr />
          <button
            role="menuitem"
            onClick={() => {
              setMenuOpen(false);
              void session.signOutByUser();
            }}
          >
            Sign out
          </button>
        </div>
      )}
    </div>
  );
}

export function MainWindow({ account, place, session }: { account: AccountRecord; place: Place | null; session: Session }) {
  const store = useUserData(account.email, showError);
  const [view] = useState<View>(() => place?.history.entries[place.history.index].view ?? { kind: "packs" });
  const Content = views[view.kind] ?? Placeholder;
  return (
    <div class="main-window">
      <nav class="sidebar">
        <div class="sidebar-fill" />
        <AccountBox account={account} session={session} />
      </nav>
      <div class="content">
        {errorBanner.value && (
          <div class="banner error" role="alert">
            <span>{errorBanner.value}</span>
            <button class="icon" aria-label="Dismiss" onClick={dismissError}>
              ✕
            </button>
          </div>
        )}
        {store && <Content view={view} account={account} store={store} />}
      </div>
      {toast.value && (
        <div class="toast" role="status">
          {toast.value}
        </div>
      )}
    </div>
  );
}
