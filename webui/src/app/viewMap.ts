// The content views by view kind, each loaded on first use into its own chunk.
import type { ComponentType } from "preact";
import type { ViewKind } from "../model/types";

export type ViewLoader = () => Promise<ComponentType>;

export const viewLoaders: Record<ViewKind, ViewLoader> = {
  packs: () => import("../features/browse/PacksView").then((m) => m.PacksView),
  section: () => import("../features/browse/PackListView").then((m) => m.PackListView),
  midiPacks: () => import("../features/browse/PackListView").then((m) => m.PackListView),
  pack: () => import("../features/browse/PackView").then((m) => m.PackView),
  sounds: () => import("../features/browse/SoundsView").then((m) => m.SoundsView),
  likes: () => import("../features/browse/UserLists").then((m) => m.LikesView),
  recent: () => import("../features/browse/UserLists").then((m) => m.RecentView),
  downloaded: () => import("../features/browse/UserLists").then((m) => m.DownloadedView),
  collection: () => import("../features/browse/UserLists").then((m) => m.CollectionView),
  foryou: () => import("../features/browse/ForYouView").then((m) => m.ForYouView),
  store: () => import("../features/products/SectionView").then((m) => m.SectionView),
  product: () => import("../features/products/ProductView").then((m) => m.ProductView),
  midiPack: () => import("../features/midi/MidiPackView").then((m) => m.MidiPackView),
  folders: () => import("../features/folders/FoldersView").then((m) => m.FoldersView),
  instrument: () => import("../features/instrument/InstrumentView").then((m) => m.InstrumentView),
};
