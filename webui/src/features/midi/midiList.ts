// The MIDI pack page's list rules: the folder tabs and the search filter.
import type { MidiFile } from "../../catalog/records";

export interface FolderTab {
  /** The folder the tab matches exactly; null for "All". */
  folder: string | null;
  label: string;
  count: number;
}

const lastStep = (folder: string) => folder.split("/").filter(Boolean).at(-1) ?? "";
const numeric = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

/** "All" and one tab per folder, or none when every file lies in one folder. */
export function folderTabs(files: readonly MidiFile[]): FolderTab[] {
  const counts = new Map<string, number>();
  for (const f of files) counts.set(f.folder, (counts.get(f.folder) ?? 0) + 1);
  if (counts.size <= 1) return [];
  const folders = [...counts.keys()].sort(numeric.compare);
  return [{ folder: null, label: "All", count: files.length }, ...folders.map((folder) => ({ folder, label: lastStep(folder) || "Pack", count: counts.get(folder)! }))];
}

/** The search text (already trimmed) as one piece of "{name} {folder} {key}", and the tab's folder exactly. */
export function filterMidi(files: readonly MidiFile[], query: string, folder: string | null): MidiFile[] {
  const wanted = query.trim().toLowerCase();
  return files.filter((f) => (folder === null || f.folder === folder) && (wanted === "" || `${f.name} ${f.folder} ${f.key ?? ""}`.toLowerCase().includes(wanted)));
}
