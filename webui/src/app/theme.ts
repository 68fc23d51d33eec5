// The theme is the document's theme attribute; the colours live in the style
// sheet. The interface size zooms the interface, not the host line beneath it.
import { signal } from "@preact/signals";
import { clampScale, type Prefs } from "../userdata/document";

export const interfaceScale = signal(1);

export function applyLook(prefs: Pick<Prefs, "theme" | "scale">): void {
  document.documentElement.dataset.theme = prefs.theme === "light" ? "light" : "dark";
  interfaceScale.value = clampScale(prefs.scale);
}

export function resetLook(): void {
  applyLook({ theme: "dark", scale: 1 });
}
