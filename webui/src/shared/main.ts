// What every view of the main window reads: the model, the data layer and the
// signed-in account, handed down through one context so that a test can render
// a view with fakes.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import type { AccountRecord } from "../catalog/records";
import type { Downloads } from "../model/downloads";
import type { MainModel } from "../model/mainModel";
import type { UserDataStore } from "../userdata/store";

export interface MainServices {
  model: MainModel;
  catalog: Catalog;
  bridge: Bridge;
  store: UserDataStore;
  downloads: Downloads;
  account: AccountRecord;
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
