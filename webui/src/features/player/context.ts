import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Player } from "./player";
import type { DownloadPort } from "./player";
import type { ReadonlySignal } from "@preact/signals";

/** How far a sound's download has come: 0..1, -1 when the size is unknown; absent when none runs. */
export interface DownloadView extends DownloadPort {
  /** One sound's state: not here, here, or its progress (-1 while starting). */
  rowOf(id: string): ReadonlySignal<"none" | "downloaded" | number>;
  downloaded: ReadonlySignal<ReadonlySet<string>>;
}

export interface PlayerServices {
  player: Player;
  downloads: DownloadView;
}

export const PlayerContext = createContext<PlayerServices | null>(null);

export function usePlayer(): PlayerServices {
  const services = useContext(PlayerContext);
  if (!services) throw new Error("a player view outside the main window");
  return services;
}
