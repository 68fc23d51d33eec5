// The account box at the foot of the sidebar, with the account menu.
import { useRef, useState } from "preact/hooks";
import { useMain } from "../../shared/main";
import { checkForUpdates, showDownloadsFolder } from "./accountActions";
import { useMenuDismiss } from "../../shared/ui/useMenuDismiss";

export function AccountBox() {
  const services = useMain();
  const { model, bridge, session } = services;
  const account = services.account.value;
  const [menuOpen, setMenuOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const label = account.name || account.email;

  useMenuDismiss(menuOpen, box, () => setMenuOpen(false));

  const entry = (text: string, action: () => void) => (
    <button
      role="menuitem"
      onClick={() => {
        setMenuOpen(false);
        action();
      }}
    >
      {text}
    </button>
  );
  return (
    <div class="account-box" ref={box}>
      <span class="avatar" aria-hidden="true">
        {(label[0] ?? "?").toUpperCase()}
      </span>
      <span class="account-name" title={account.name ? account.email : undefined}>
        {label}
      </span>
      <button class="icon" aria-label="Account menu" title="Account menu" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
        ⋯
      </button>
      {menuOpen && (
        <div class="menu account-menu" role="menu">
          {entry("Library & storage…", () => model.openDialog({ kind: "library" }))}
          {entry("Settings & shortcuts…", () => model.openDialog({ kind: "settings" }))}
          {entry("Send feedback…", () => model.openDialog({ kind: "feedback" }))}
          {entry("Check for updates", () =>
            void checkForUpdates({
              rereadAccount: session.rereadAccount,
              openUrl: (url) => bridge.openUrl(url),
              version: session.appVersion,
              toast: model.showToast,
            }),
          )}
          {entry("Show downloads folder", () => void showDownloadsFolder(bridge.revealLibrary, model.showError))}
          <hr />
          {entry("Sign out", () => void session.signOut())}
        </div>
      )}
    </div>
  );
}
