import { effect } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";
import type { Bridge } from "../bridge/client";
import { createUserDataStore, type UserDataStore } from "../userdata/store";
import { applyLook, resetLook } from "./theme";

/**
 * The user data store of one owner (null: the document's last account), alive
 * as long as the calling view. Views read its lists through its signals, so a
 * change re-renders only their readers; the page's look follows the preferences.
 */
export function useUserData(bridge: Pick<Bridge, "loadUserData" | "saveUserData">, owner: string | null, onError: (message: string) => void): UserDataStore | null {
  const [store, setStore] = useState<UserDataStore | null>(null);
  useEffect(() => {
    const created = createUserDataStore({ bridge, onError, enabled: true, owner });
    const stopLook = effect(() => applyLook(created.slices.prefs.value));
    setStore(created);
    return () => {
      stopLook();
      created.dispose();
      setStore(null);
      resetLook();
    };
  }, [owner]);
  return store;
}
