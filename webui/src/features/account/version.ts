// Release versions as the account record and the app give them: dot-separated
// decimal numbers. Anything else (a "-beta" suffix, an empty text) is never newer.
const VERSION = /^\d+(\.\d+)*$/;

/** Whether `latest` is a newer release than `current`: part by part as numbers, a missing part counting as 0. */
export function isNewerVersion(latest: string, current: string): boolean {
  if (!VERSION.test(latest) || !VERSION.test(current)) return false;
  const a = latest.split(".").map(Number);
  const b = current.split(".").map(Number);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}
