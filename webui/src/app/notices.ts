// The error banner and the toast, one of each at a time, shared by every view
// of the main window.
import { signal } from "@preact/signals";
import { errorText } from "../lib/values";

export const TOAST_MS = 4000;

export const errorBanner = signal<string | null>(null);
export const toast = signal<string | null>(null);
let toastTimer: ReturnType<typeof setTimeout> | null = null;

export function showError(error: unknown): void {
  errorBanner.value = typeof error === "string" ? error : errorText(error);
}

export function dismissError(): void {
  errorBanner.value = null;
}

export function showToast(message: string): void {
  toast.value = message;
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.value = null;
    toastTimer = null;
  }, TOAST_MS);
}
