import type { ComponentChildren } from "preact";
import { useMain } from "../../shared/main";
import { useBrowse } from "./browseData";
import { browseEntries, highlightedKey, openNavKey } from "./navigation";

function NavButton(props: { navKey: string; label: string; icon: string; active: string; badge?: string; onOpen: (key: string) => void }) {
  const on = props.active === props.navKey;
  return (
    <button class={on ? "nav-item active" : "nav-item"} aria-current={on ? "page" : undefined} data-nav={props.navKey} onClick={() => props.onOpen(props.navKey)}>
      <span class="nav-icon" aria-hidden="true">
        {props.icon}
      </span>
      <span class="nav-label">{props.label}</span>
      {props.badge && <span class="nav-count">{props.badge}</span>}
    </button>
  );
}

const shownCount = (n: number) => (n > 0 ? n.toLocaleString("en-US") : undefined);

export function Sidebar({ accountBox }: { accountBox: ComponentChildren }) {
  const { model, store } = useMain();
  const browse = useBrowse();
  const active = highlightedKey(model.view.value, model.filters.value);
  const searches = store.slices.searches.value;
  const collections = store.slices.collections.value;
  const open = (key: string) => openNavKey(model, key, searches);
  const item = (navKey: string, label: string, icon: string, badge?: string) => (
    <NavButton navKey={navKey} label={label} icon={icon} active={active} badge={badge} onOpen={open} />
  );
  return (
    <nav class="sidebar" aria-label="Main">
      <div class="brand sidebar-brand">
        <span class="logo" aria-hidden="true" />
        <span>Tallowmere</span>
      </div>
      <div class="sidebar-scroll">
        <h3 class="nav-head">Browse</h3>
        {browseEntries(browse.navItems.value).map((e) => item(e.key, e.label, e.icon))}
        <div class="nav-gap" />
        {item("foryou", "For you", "✦")}
        {item("instrument", "Keys & Kit", "⌨")}
        <h3 class="nav-head">Library</h3>
        {item("likes", "Likes", "♡", shownCount(store.slices.likes.value.length))}
        {item("recent", "Recently played", "◷", shownCount(store.slices.recent.value.length))}
        {item("downloaded", "Downloaded", "⬇", shownCount(browse.downloadedHere.value.length))}
        {searches.length > 0 && (
          <>
            <h3 class="nav-head">Saved searches</h3>
            {searches.map((s) => (
              <div class="nav-row" key={s.id}>
                {item(`search:${s.id}`, s.name, "⌕")}
                <button class="icon nav-remove" aria-label={`Remove ${s.name}`} title="Remove" onClick={() => store.deleteSearch(s.id)}>
                  ✕
                </button>
              </div>
            ))}
          </>
        )}
        <div class="nav-head-row">
          <h3 class="nav-head">Collections</h3>
          <button class="icon" aria-label="New collection" title="New collection" onClick={() => model.openDialog({ kind: "newCollection" })}>
            +
          </button>
        </div>
        {collections.length === 0 ? (
          <p class="nav-hint">Save sounds into collections from the ⋮ menu.</p>
        ) : (
          collections.map((c) => <div key={c.id}>{item(`collection:${c.id}`, c.name, "▤", c.samples.length.toLocaleString("en-US"))}</div>)
        )}
        {/* Last, so that adding it moved no entry above it. */}
        <h3 class="nav-head">Your sounds</h3>
        {item("folders", "My folders", "📁")}
      </div>
      {accountBox}
    </nav>
  );
}
