// The list form of a sound: the catalog sample plus its pack name and its
// category steps, as the window place keeps the selected and playing sounds.
import type { Sample } from "../catalog/records";
import type { ListSound } from "../bridge/place";

// Rows ask for their category's steps on every draw; a catalog has a few
// hundred categories, so the answers are kept.
const stepsOf = new Map<string, readonly CategoryStep[]>();

export interface CategoryStep {
  label: string;
  value: string;
}

export function categorySteps(category: string): readonly CategoryStep[] {
  let steps = stepsOf.get(category);
  if (!steps) {
    const names = category.split("/").map((s) => s.trim()).filter(Boolean);
    steps = names.map((label, i) => ({ label, value: names.slice(0, i + 1).join(" / ") }));
    if (stepsOf.size < 4096) stepsOf.set(category, steps);
  }
  return steps;
}

export const toListSound = (sample: Sample): ListSound => ({
  ...sample,
  pack: sample.packName,
  tags: [...categorySteps(sample.category)],
});
