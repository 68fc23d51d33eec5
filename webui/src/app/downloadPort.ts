// The player's view of the window's downloads controller.
import type { Downloads } from "../model/downloads";
import type { DownloadView } from "../features/player/context";

export function playerDownloads(downloads: Downloads): DownloadView {
  return {
    downloaded: downloads.downloaded,
    rowOf: downloads.rowOf,
    isDownloaded: downloads.isDownloaded,
    isDownloading: downloads.isDownloading,
    download: (sound) => void downloads.downloadSound(sound),
    downloadForDrag: (sound) => void downloads.downloadForDrag(sound),
  };
}
