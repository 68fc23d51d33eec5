export interface HostInfo {
  valid: boolean;
  playing: boolean;
  bpm: number;
  standalone: boolean;
}

// Anything the native side sends is checked before it is shown.
export function normaliseHostInfo(raw: unknown): HostInfo | null {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const bpm = typeof r.bpm === "number" && Number.isFinite(r.bpm) ? r.bpm : 0;
  return { valid: r.valid === true, playing: r.playing === true, bpm, standalone: r.standalone === true };
}

export function describeHost(info: HostInfo): string {
  const where = info.standalone ? "standalone" : "host";
  const tempo = info.valid ? `${info.bpm.toFixed(1)} bpm` : "no tempo";
  return `${where} · ${tempo} · ${info.playing ? "playing" : "stopped"}`;
}
