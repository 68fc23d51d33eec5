// The native folder query for the sound list's search text, filters and sort.
import type { FolderSoundQuery, FoldersState, UserFolder } from "../../bridge/folders";
import type { Filters, Sort } from "../../model/types";

const bpm = (text: string): number | undefined => {
  const n = Number(text.trim());
  return text.trim() !== "" && Number.isFinite(n) && n > 0 ? n : undefined;
};

/** Folder 0 is every folder. The catalog's "recent" and "popular" sorts are by modification time here. */
export function folderQuery(folder: number, text: string, f: Filters, sort: Sort): FolderSoundQuery {
  const field = sort.field === "recent" || sort.field === "popular" ? "modified" : sort.field;
  const q: FolderSoundQuery = { sort: field, descending: !sort.ascending };
  if (folder > 0) q.folder = folder;
  if (f.type !== "all") q.type = f.type;
  if (f.key) q.key = f.key;
  const min = bpm(f.bpmMin);
  const max = bpm(f.bpmMax);
  if (min !== undefined) q.minBpm = min;
  if (max !== undefined) q.maxBpm = max;
  if (text.trim()) q.text = text.trim();
  return q;
}

/** What a folder's line says about its scan. */
export function folderStatusText(folder: UserFolder, state: FoldersState): string {
  const sounds = `${folder.sounds.toLocaleString("en-US")} ${folder.sounds === 1 ? "sound" : "sounds"}`;
  const problems = folder.problems > 0 ? ` · ${folder.problems} unreadable` : "";
  switch (folder.state) {
    case "missing":
      return `Not found — ${sounds} kept`;
    case "waiting":
      return `Waiting to scan · ${sounds}`;
    case "cancelled":
      return `Scan stopped · ${sounds}${problems}`;
    case "scanning": {
      const pausedText = state.paused ? "Paused" : "Scanning";
      const analysed = state.filesToAnalyse > 0 ? ` · analysed ${state.filesAnalysed} of ${state.filesToAnalyse}` : "";
      return `${pausedText} · ${state.filesSeen.toLocaleString("en-US")} files found${analysed}`;
    }
    default:
      return sounds + problems;
  }
}

/** Whether anything is still to come, so the view keeps asking. */
export const stillScanning = (state: FoldersState): boolean =>
  !state.ready || state.busy || state.folders.some((f) => f.state === "waiting" || f.state === "scanning");
