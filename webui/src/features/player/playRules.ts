// How a preview is played: the options sent for a sound (tempo, key shift,
// pitch, loop), the label of what they change, and the small decisions of the
// player (a new host reading, autoplay, the previous and next sound).
import type { PlayOptions, PreviewState } from "../../bridge/client";
import type { Sample } from "../../catalog/records";
import type { HostInfo } from "../../hostInfo";
import type { PlayPrefs } from "../../userdata/document";
import { clamp } from "../../lib/values";
import { keyShift, shiftedKey } from "./keyRules";

export type SoundFacts = Pick<Sample, "loop" | "bpm" | "key">;

const hasTempo = (host: HostInfo) => host.valid && host.bpm > 0;
const hundredths = (v: number) => Math.round(v * 100) / 100;

export function playOptionsFor(sound: SoundFacts, prefs: PlayPrefs, host: HostInfo): PlayOptions {
  const follow = prefs.sync && host.valid;
  const soundBpm = sound.loop && sound.bpm !== null && sound.bpm > 0 ? sound.bpm : 0;
  const targetBpm = prefs.sync ? (hasTempo(host) ? hundredths(host.bpm) : prefs.bpm) : 0;
  const shift = prefs.matchKey && prefs.key !== "" ? keyShift(sound.key, prefs.key) : 0;
  return {
    soundBpm,
    targetBpm,
    semitones: clamp(shift + prefs.pitch, -24, 24),
    loop: prefs.loop || (follow && sound.loop),
    followHost: follow,
  };
}

const tempoChanges = (o: Pick<PlayOptions, "soundBpm" | "targetBpm">) =>
  o.soundBpm > 0 && o.targetBpm > 0 && Math.abs(o.soundBpm - o.targetBpm) > 0.01;

export const semitoneText = (n: number) => (n > 0 ? `+${n} st` : `${n} st`);

/** What the options change in a sound, as a short label; "" when they change nothing. */
export function changeLabel(sound: SoundFacts, options: Pick<PlayOptions, "soundBpm" | "targetBpm" | "semitones">): string {
  const parts: string[] = [];
  if (tempoChanges(options)) parts.push(`${Math.round(options.targetBpm)} BPM`);
  if (options.semitones !== 0) parts.push(shiftedKey(sound.key, options.semitones) ?? semitoneText(options.semitones));
  return parts.join(" ");
}

/** A new host reading replaces the old only when something a listener uses changed. */
export function hostChanged(old: HostInfo, next: HostInfo): boolean {
  return old.valid !== next.valid || old.playing !== next.playing || old.standalone !== next.standalone || Math.abs(old.bpm - next.bpm) >= 0.01;
}

/** The preview played out by itself (not stopped, not replaced by another sound). */
export const AUTOPLAY_END_SLACK_S = 0.35;
export function playedToEnd(before: PreviewState, after: PreviewState): boolean {
  return (
    before.playing &&
    !after.playing &&
    !after.loading &&
    before.id !== "" &&
    before.length > 0 &&
    before.position >= before.length - AUTOPLAY_END_SLACK_S &&
    (after.id === before.id || after.id === "")
  );
}

/** Index of the previous or next sound; outside the list, "next" takes the first and "previous" the last. */
export function neighbourIndex(ids: readonly string[], currentId: string | null, step: 1 | -1): number {
  if (ids.length === 0) return -1;
  const at = currentId === null ? -1 : ids.indexOf(currentId);
  if (at < 0) return step > 0 ? 0 : ids.length - 1;
  return clamp(at + step, 0, ids.length - 1);
}

/** Player bar times: tenths of a second for sounds shorter than 10 s, else minutes:seconds. */
export function playerTime(seconds: number, soundLength: number): string {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (soundLength < 10) return `${s.toFixed(1)}s`;
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** Edit dialog times: hundredths of a second below a minute, else minutes:seconds. */
export function editTime(seconds: number): string {
  if (seconds < 60) return `${seconds.toFixed(2)}s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export const isOnSound = (state: PreviewState, id: string) => state.id === id && (state.playing || state.loading);
