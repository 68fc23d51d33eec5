// Banners above the content: the update notice and the catalog's announcements,
// each until it is dismissed. Their links open only through the native opener.
import type { AccountRecord } from "../../catalog/records";
import { logFailed } from "../../lib/values";
import { useMain } from "../../shared/main";
import { isNewerVersion } from "./version";

/** The update notice is dismissed under this id, so it stays hidden for later versions too. */
export const UPDATE_NOTICE_ID = -1;

export function Banners({ account, version }: { account: AccountRecord; version: string }) {
  const { bridge, store } = useMain();
  const dismissed = store.slices.dismissed.value;
  const open = (url: string) => bridge.openUrl(url).catch((e) => logFailed("openUrl", e));
  const latest = account.app.latest;
  const showUpdate = isNewerVersion(latest, version) && !dismissed.includes(UPDATE_NOTICE_ID);
  const announcements = account.announcements.filter((a) => !dismissed.includes(a.id));
  if (!showUpdate && announcements.length === 0) return null;
  return (
    <div class="banners">
      {showUpdate && (
        <div class="banner update" role="status">
          <span>
            <strong>{`Tallowmere ${latest} is out.`}</strong>
            {` You have ${version}.`}
          </span>
          {account.app.updateUrl && (
            <button class="primary" onClick={() => void open(account.app.updateUrl)}>
              Download update
            </button>
          )}
          <button class="icon" aria-label="Dismiss" title="Dismiss" onClick={() => store.dismiss(UPDATE_NOTICE_ID)}>
            ✕
          </button>
        </div>
      )}
      {announcements.map((a) => (
        <div class={`banner announcement ${a.tone}`} role="status" key={a.id}>
          <span>
            <strong>{a.title}</strong> {a.message}
          </span>
          {a.linkUrl && (
            <button class="secondary" onClick={() => void open(a.linkUrl)}>
              {a.linkLabel || "Open"}
            </button>
          )}
          <button class="icon" aria-label="Dismiss" title="Dismiss" onClick={() => store.dismiss(a.id)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
