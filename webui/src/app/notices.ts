// The error banner and the toast, one of each at a time, shared by every view
// of the main window.
import { effect, signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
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

/** Notices raised before a window opened (such as a sign-in this system cannot
 *  keep) are shown by that window's own toast. */
export function useEarlyToasts(window: { showToast(message: string): void }): void {
  useEffect(
    () =>
      effect(() => {
        const message = toast.value;
        if (message === null) return;
        window.showToast(message);
        toast.value = null;
      }),
    [window],
  );
}
