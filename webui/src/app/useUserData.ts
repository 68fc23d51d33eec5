import { useEffect, useState } from "preact/hooks";
import { bridge } from "../bridge";
import { createUserDataStore, type UserDataStore } from "../userdata/store";
import { applyLook, resetLook } from "./theme";

/**
 * The user data store of one owner (null: the document's last account), alive
 * as long as the calling view. Re-renders the view on every change and keeps the
 * page's look in step with the preferences.
 */
export function useUserData(owner: string | null, onError: (message: string) => void): UserDataStore | null {
  const [store, setStore] = useState<UserDataStore | null>(null);
  const [, setVersion] = useState(0);
  useEffect(() => {
    const created = createUserDataStore({ bridge, onError, enabled: true, owner });
    const off = created.subscribe(() => {
      applyLook(created.prefs());
      setVersion((v) => v + 1);
    });
    setStore(created);
    return () => {
      off();
      created.dispose();
      setStore(null);
      resetLook();
    };
  }, [owner]);
  return store;
}
