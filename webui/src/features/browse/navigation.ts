// The sidebar's navigation keys: what each opens and which one the current view highlights.
import type { NavItem } from "../../catalog/records";
import type { MainModel } from "../../model/mainModel";
import type { Filters, View } from "../../model/types";
import type { SavedSearch } from "../../userdata/document";
import { normaliseFilters } from "../../bridge/place";

export interface NavEntry {
  key: string;
  label: string;
  icon: string;
}

export const BUILT_IN_NAV: readonly NavEntry[] = [
  { key: "packs", label: "Packs", icon: "▦" },
  { key: "western", label: "Western packs", icon: "♪" },
  { key: "indian", label: "Indian packs", icon: "♫" },
  { key: "midi", label: "MIDI packs", icon: "♬" },
  { key: "sounds", label: "All Sounds", icon: "≋" },
  { key: "loops", label: "Loops", icon: "↻" },
  { key: "oneshots", label: "One-shots", icon: "•" },
];

const SECTION_ICONS: Record<string, string> = {
  box: "📦", app: "🖥", chat: "💬", tool: "🛠", plugin: "🎛", book: "📘", video: "🎬", star: "⭐", gift: "🎁", download: "⬇",
};

export const sectionIcon = (name: string | undefined): string => (name && SECTION_ICONS[name]) || "📦";

/** The catalog's items as shown: sections with their own label, built-in keys with the built-in label, nothing else. */
export function browseEntries(items: readonly NavItem[] | null): NavEntry[] {
  if (items === null) return [...BUILT_IN_NAV];
  const shown: NavEntry[] = [];
  for (const item of items) {
    if (item.sectionId !== undefined) shown.push({ key: `section:${item.sectionId}`, label: item.label, icon: sectionIcon(item.icon) });
    else {
      const builtIn = BUILT_IN_NAV.find((b) => b.key === item.key);
      if (builtIn) shown.push(builtIn);
    }
  }
  return shown;
}

type Opener = Pick<MainModel, "open" | "setQuery">;

export function openNavKey(model: Opener, key: string, searches: readonly SavedSearch[] = []): void {
  const simple: Record<string, [View, Partial<Filters>?]> = {
    packs: [{ kind: "packs" }],
    western: [{ kind: "section", id: "western" }],
    indian: [{ kind: "section", id: "indian" }],
    midi: [{ kind: "midiPacks" }],
    sounds: [{ kind: "sounds" }],
    loops: [{ kind: "sounds" }, { type: "loop" }],
    oneshots: [{ kind: "sounds" }, { type: "oneshot" }],
    foryou: [{ kind: "foryou" }],
    instrument: [{ kind: "instrument" }],
    likes: [{ kind: "likes" }],
    recent: [{ kind: "recent" }],
    downloaded: [{ kind: "downloaded" }],
    folders: [{ kind: "folders" }],
  };
  if (simple[key]) return model.open(...simple[key]);
  const [prefix, id] = [key.slice(0, key.indexOf(":") + 1), key.slice(key.indexOf(":") + 1)];
  if (prefix === "section:" && Number(id) > 0) model.open({ kind: "store", sectionId: Number(id) });
  else if (prefix === "collection:" && id) model.open({ kind: "collection", id });
  else if (prefix === "search:") {
    const saved = searches.find((s) => s.id === id);
    if (!saved) return;
    model.open({ kind: "sounds" }, normaliseFilters(saved.filters));
    model.setQuery(saved.query);
  }
}

export function highlightedKey(view: View, filters: Filters): string {
  switch (view.kind) {
    case "pack":
    case "packs":
      return "packs";
    case "section":
      return view.id === "western" || view.id === "indian" ? view.id : "packs";
    case "sounds":
      return filters.type === "loop" ? "loops" : filters.type === "oneshot" ? "oneshots" : "sounds";
    case "midiPacks":
    case "midiPack":
      return "midi";
    case "store":
    case "product":
      return `section:${view.sectionId}`;
    case "collection":
      return `collection:${view.id}`;
    default:
      return view.kind;
  }
}
