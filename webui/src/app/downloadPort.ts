// The player's view of the window's downloads controller.
import type { Downloads } from "../model/downloads";
import type { DownloadView } from "../features/player/context";

export function playerDownloads(downloads: Downloads): DownloadView {
  return {
    downloaded: downloads.downloaded,
    rowOf: downloads.rowOf,
    isDownloaded: downloads.isDownloaded,
    isDownloading: downloads.isDownloading,
    // The player keeps its own waiting-to-drag and says when the sound is ready.
    download: (sound) => void downloads.downloadSound(sound),
  };
}
