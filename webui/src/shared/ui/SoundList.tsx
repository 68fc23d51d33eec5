// The sound list slot of every view. The list itself (filter bar, sortable
// table, selection, the per-sound menu) is a feature of its own that the main
// window puts into this slot, so views only say which sounds they list.
import { createContext, type ComponentType } from "preact";
import { useContext } from "preact/hooks";
import type { Sample } from "../../catalog/records";

export interface SoundListProps {
  sounds: readonly Sample[];
  /** "catalog": already filtered and sorted by the catalog; "local" (default): filtered and sorted here. */
  source?: "catalog" | "local";
  /** More pages exist ("+" after the count). */
  hasMore?: boolean;
  loading?: boolean;
  /** The rows are the previous search's, shown until the new one answers. */
  stale?: boolean;
  /** Asks for the next page when the drawn rows come near the end. */
  onEnd?: () => void;
  /** The view's own empty text. */
  emptyText?: string;
  /** The default "recent" sort keeps the order received (a pack, "For you", recently played). */
  receivedOrder?: boolean;
  /** A pack's page: no pack filter, and the category menu lists its sounds' categories. */
  packPage?: boolean;
  /** The catalog-wide search: the sort list, "Save search", all catalog categories. */
  soundsView?: boolean;
  /** Inside a collection: its menu can remove sounds from it. */
  collectionId?: string;
  /** The offline library: sounds play, drag and take likes; no downloads, menus or choosing. */
  offline?: boolean;
}

export const SoundListSlot = createContext<ComponentType<SoundListProps> | null>(null);

export function SoundList(props: SoundListProps) {
  const List = useContext(SoundListSlot);
  if (!List) throw new Error("a sound list outside the main window");
  return <List {...props} />;
}
