import { useEffect, useRef } from "preact/hooks";
import { inTextField } from "../../model/keys";
import type { View } from "../../model/types";
import { useMain } from "../../shared/main";
import { useFindShortcut } from "../../shared/ui/useFindShortcut";
import { useBrowse } from "./browseData";

const BELL_PATH = "M12 3a6 6 0 0 0-6 6v4l-2 3h16l-2-3V9a6 6 0 0 0-6-6zm-2 15a2 2 0 0 0 4 0";
const DOWNLOAD_PATH = "M12 4v11m-5-5 5 5 5-5M5 20h14";
const SETTINGS_PATH = "M4 6h10m4 0h2M4 12h4m4 0h8M4 18h12m4 0h0M16 4v4M10 10v4M18 16v4";

function Icon({ path }: { path: string }) {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <path d={path} />
    </svg>
  );
}

export function searchPlaceholder(view: View): string {
  switch (view.kind) {
    case "packs":
    case "section":
    case "midiPacks":
      return "Search packs";
    case "midiPack":
      return "Search MIDI";
    case "store":
    case "product":
      return "Search products";
    default:
      return "Search sounds";
  }
}

export function TopBar() {
  const { model, downloads } = useMain();
  const browse = useBrowse();
  const field = useRef<HTMLInputElement>(null);
  useFindShortcut(model, field);
  // "?" shows the settings with their list of shortcuts.
  useEffect(
    () =>
      model.keys.add((e) => {
        if (e.key !== "?" || model.dialog.value || inTextField(e)) return false;
        model.openDialog({ kind: "settings" });
        return true;
      }),
    [],
  );
  const running = downloads.activeJobs.value;
  const unread = browse.unread.value;
  return (
    <header class="top-bar">
      <button class="icon nav-arrow" aria-label="Back" title="Back" disabled={!model.canGoBack.value} onClick={() => model.back()}>
        ←
      </button>
      <button class="icon nav-arrow" aria-label="Forward" title="Forward" disabled={!model.canGoForward.value} onClick={() => model.forward()}>
        →
      </button>
      <div class="search-box">
        <span class="search-icon" aria-hidden="true">
          ⌕
        </span>
        <input
          ref={field}
          id="search"
          type="search"
          maxLength={100}
          autocomplete="off"
          spellcheck={false}
          placeholder={searchPlaceholder(model.view.value)}
          aria-label={searchPlaceholder(model.view.value)}
          value={model.query.value}
          onInput={(e) => model.setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && model.query.value) {
              e.stopPropagation();
              model.setQuery("");
            } else if (e.key === "ArrowDown") {
              // From the search to its results without a walk through the filters.
              // Views stay mounted while hidden: take the first pack card that is shown.
              const row =
                document.querySelector<HTMLElement>('.content [role="grid"] [role="row"][tabindex="0"], .content [data-own-keys][tabindex="0"]') ??
                [...document.querySelectorAll<HTMLElement>(".content .pack-card")].find((card) => card.offsetParent !== null);
              if (row) {
                e.preventDefault();
                row.focus();
              }
            }
          }}
        />
      </div>
      <div class="top-actions">
        <button
          class="top-button"
          title="Downloads"
          aria-label={`Downloads: ${running}`}
          aria-expanded={model.downloadsOpen.value}
          onClick={() => (model.downloadsOpen.value = !model.downloadsOpen.peek())}
        >
          <Icon path={DOWNLOAD_PATH} />
          {running > 0 && <span class="badge">{running}</span>}
        </button>
        <button
          class="top-button"
          aria-label={unread > 0 ? `What's new (${unread} unread)` : "What's new"}
          title="What's new"
          aria-haspopup="dialog"
          onClick={() => model.openDialog({ kind: "whatsNew" })}
        >
          <Icon path={BELL_PATH} />
          {unread > 0 && <span class="badge">{unread}</span>}
        </button>
        <button
          class="top-button"
          aria-label="Settings & shortcuts (?)"
          title="Settings & shortcuts (?)"
          aria-haspopup="dialog"
          onClick={() => model.openDialog({ kind: "settings" })}
        >
          <Icon path={SETTINGS_PATH} />
        </button>
      </div>
    </header>
  );
}
