// The "Edit" dialog's settings, the render options they become and the label
// the edited copy is named with.
import type { HostInfo } from "../../hostInfo";
import type { Sample } from "../../catalog/records";
import { semitoneText } from "./playRules";

export interface EditSettings {
  start: number;
  end: number;
  pitch: number;
  fadeInMs: number;
  fadeOutMs: number;
  reverse: boolean;
  normalise: boolean;
  matchTempo: boolean;
}

export const MIN_REGION_S = 0.01;
const END_SLACK_S = 0.001;

/** The duration the dialog works with: never shorter than the smallest region. */
export const editDuration = (sound: Pick<Sample, "duration">) => Math.max(MIN_REGION_S, sound.duration);

export const defaultEdit = (sound: Pick<Sample, "duration">): EditSettings => ({
  start: 0,
  end: editDuration(sound),
  pitch: 0,
  fadeInMs: 0,
  fadeOutMs: 0,
  reverse: false,
  normalise: false,
  matchTempo: false,
});

/** The host's tempo when it reports one, else the project tempo the user set. */
export function projectTempo(host: HostInfo, preferenceBpm: number): number {
  return host.valid && host.bpm > 0 ? Math.round(host.bpm * 100) / 100 : preferenceBpm;
}

/** Tempo matching is offered for a loop whose tempo differs from the project's. */
export const canMatchTempo = (sound: Pick<Sample, "loop" | "bpm">, project: number) =>
  sound.loop && sound.bpm !== null && sound.bpm > 0 && Math.abs(sound.bpm - project) > 0.01;

/** Start and end kept inside the sound and at least the smallest region apart. */
export function withStart(s: EditSettings, start: number, duration: number): EditSettings {
  return { ...s, start: Math.min(Math.max(0, start), s.end - MIN_REGION_S, duration) };
}
export function withEnd(s: EditSettings, end: number, duration: number): EditSettings {
  return { ...s, end: Math.max(Math.min(duration, end), s.start + MIN_REGION_S, 0) };
}

export function renderOptions(s: EditSettings, sound: Pick<Sample, "bpm" | "duration">, project: number) {
  const matching = s.matchTempo && sound.bpm !== null;
  return {
    start: s.start,
    end: s.end >= editDuration(sound) - END_SLACK_S ? 0 : s.end,
    reverse: s.reverse,
    semitones: s.pitch,
    soundBpm: matching ? sound.bpm! : 0,
    targetBpm: matching ? project : 0,
    fadeIn: s.fadeInMs / 1000,
    fadeOut: s.fadeOutMs / 1000,
    normalize: s.normalise,
  };
}

export function editLabel(s: EditSettings, sound: Pick<Sample, "duration">, project: number): string {
  const parts: string[] = [];
  if (s.matchTempo) parts.push(`${Math.round(project)} BPM`);
  if (s.pitch !== 0) parts.push(semitoneText(s.pitch));
  if (s.reverse) parts.push("rev");
  if (s.start > 0 || s.end < editDuration(sound) - END_SLACK_S) parts.push("cut");
  return parts.length ? parts.join(" ") : "edit";
}

export const DOWNLOAD_FIRST = "Download this sound first — edits start from the full-quality original.";
export const SOMETHING_WRONG = "Something went wrong. Please try again.";

export type SaveOutcome = { ok: true; path: string } | { ok: false; message: string };

/** The message for a render that failed with this error. */
export function renderFailure(error: string): string {
  if (error === "download_first") return DOWNLOAD_FIRST;
  if (error === "bad_request") return SOMETHING_WRONG;
  return error;
}
