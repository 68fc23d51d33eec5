// Local filtering of sound lists by the search text and the category; the
// full filter set comes with the sound list.
import type { Sample } from "../catalog/records";

const words = (text: string) => text.toLowerCase().split(/\s+/).filter(Boolean);

export function matchesText(sound: Sample, query: string): boolean {
  const wanted = words(query);
  if (wanted.length === 0) return true;
  const hay = [sound.name, sound.packName, sound.category, sound.key ?? "", ...sound.labels].join(" ").toLowerCase();
  return wanted.every((w) => hay.includes(w));
}

export const inCategory = (sound: Sample, category: string): boolean =>
  category === "" || sound.category === category || sound.category.startsWith(category + " / ");

export function filterSounds(sounds: readonly Sample[], query: string, category = "", type = "all"): Sample[] {
  return sounds.filter(
    (s) => matchesText(s, query) && inCategory(s, category) && (type === "all" || (type === "loop") === s.loop),
  );
}
