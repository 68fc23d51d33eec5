// The list form of a sound: the catalog sample plus its pack name and its
// category steps, as the window place keeps the selected and playing sounds.
import type { Sample } from "../catalog/records";
import type { ListSound } from "../bridge/place";

export function categorySteps(category: string): { label: string; value: string }[] {
  const names = category.split("/").map((s) => s.trim()).filter(Boolean);
  return names.map((label, i) => ({ label, value: names.slice(0, i + 1).join(" / ") }));
}

export const toListSound = (sample: Sample): ListSound => ({
  ...sample,
  pack: sample.packName,
  tags: categorySteps(sample.category),
});
