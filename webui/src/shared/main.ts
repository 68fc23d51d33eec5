// What every view of the main window reads: the model, the data layer and the
// signed-in account, handed down through one context so that a test can render
// a view with fakes.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { ReadonlySignal } from "@preact/signals-core";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import type { AccountRecord } from "../catalog/records";
import type { Downloads } from "../model/downloads";
import type { MainModel } from "../model/mainModel";
import type { UserDataStore } from "../userdata/store";

/** What the main window may ask of the signed-in session. */
export interface AccountPort {
  /** The running app's version, from the account identity. */
  appVersion: string;
  /** Re-reads the account from the catalog; answers it as it then stands (null once signed out). */
  rereadAccount: () => Promise<AccountRecord | null>;
  /** The account menu's sign-out: stops the preview, tells the service, clears the token. */
  signOut: () => Promise<void>;
}

export interface MainServices {
  model: MainModel;
  catalog: Catalog;
  bridge: Bridge;
  store: UserDataStore;
  downloads: Downloads;
  /** The signed-in account as last read; a re-read changes the value, never the services. */
  account: ReadonlySignal<AccountRecord>;
  session: AccountPort;
  now: () => number;
  /** The browser's platform and user-agent text, for the platform of product files. */
  platformText: string;
}

export const MainContext = createContext<MainServices | null>(null);

export function useMain(): MainServices {
  const services = useContext(MainContext);
  if (!services) throw new Error("a main-window view outside the main window");
  return services;
}
