// The producer's own sample folders as the native side reports them, normalised
// into fixed shapes: the folder list with its scan state, and pages of sounds.
import { normaliseSample, type Sample } from "../catalog/records";
import { isRecord, num, text } from "../lib/values";

export type FolderScanState = "waiting" | "scanning" | "ready" | "missing" | "cancelled";

export interface UserFolder {
  id: number;
  path: string;
  name: string;
  state: FolderScanState;
  sounds: number;
  problems: number;
}

export interface FoldersState {
  ready: boolean;
  busy: boolean;
  paused: boolean;
  currentFolder: string;
  filesSeen: number;
  filesToAnalyse: number;
  filesAnalysed: number;
  note: string;
  changes: number;
  folders: UserFolder[];
}

export interface FolderSoundQuery {
  folder?: number;
  type?: "loop" | "oneshot";
  key?: string;
  minBpm?: number;
  maxBpm?: number;
  text?: string;
  sort?: "name" | "bpm" | "key" | "duration" | "modified";
  descending?: boolean;
  offset?: number;
  limit?: number;
}

export interface FolderSoundPage {
  total: number;
  sounds: Sample[];
}

const STATES: FolderScanState[] = ["waiting", "scanning", "ready", "missing", "cancelled"];
const count = (v: unknown) => Math.max(0, Math.floor(num(v)));

/** A user sound's id: "u" and its index row. */
export const isUserSoundId = (id: string): boolean => /^u[1-9]\d{0,14}$/.test(id);

export function normaliseFolders(raw: unknown): FoldersState {
  const r = isRecord(raw) ? raw : {};
  const folders: UserFolder[] = [];
  for (const f of Array.isArray(r.folders) ? r.folders : []) {
    if (!isRecord(f) || count(f.id) < 1 || typeof f.path !== "string") continue;
    const state = STATES.find((s) => s === f.state) ?? "waiting";
    folders.push({ id: count(f.id), path: f.path, name: text(f.name) || f.path, state, sounds: count(f.sounds), problems: count(f.problems) });
  }
  return {
    ready: r.ready === true,
    busy: r.busy === true,
    paused: r.paused === true,
    currentFolder: text(r.currentFolder),
    filesSeen: count(r.filesSeen),
    filesToAnalyse: count(r.filesToAnalyse),
    filesAnalysed: count(r.filesAnalysed),
    note: text(r.note),
    changes: count(r.changes),
    folders,
  };
}

/** A user sound as the sound list shows it; its file's path goes along for the drag. */
export function normaliseFolderSound(raw: unknown): Sample | null {
  if (!isRecord(raw) || typeof raw.id !== "string" || !isUserSoundId(raw.id) || typeof raw.path !== "string") return null;
  const sample = normaliseSample({ ...raw, id: 1, type: raw.type === "loop" ? "loop" : "oneshot" });
  return sample && { ...sample, id: raw.id, path: raw.path };
}

export function normaliseFolderPage(raw: unknown): FolderSoundPage {
  const r = isRecord(raw) ? raw : {};
  const sounds = (Array.isArray(r.sounds) ? r.sounds : []).map(normaliseFolderSound).filter((s): s is Sample => s !== null);
  return { total: count(r.total), sounds };
}
