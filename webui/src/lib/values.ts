// Value rules shared by every normaliser: whatever arrives from the native side,
// the catalog or a stored document is read through these and never trusted as is.

export type Rec = Record<string, unknown>;

export function isRecord(value: unknown): value is Rec {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

export function num(value: unknown, fallback = 0): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

export function numOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function isTrue(value: unknown): boolean {
  return value === true;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** A finite number limited to low..high; anything else takes the fallback. */
export function clampedNum(value: unknown, low: number, high: number, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? clamp(value, low, high) : fallback;
}

export function cut(value: string, max: number): string {
  return value.length > max ? value.slice(0, max) : value;
}

export function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function oneOf<T extends string, F>(value: unknown, allowed: readonly T[], fallback: F): T | F {
  return typeof value === "string" && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** Catalog sample ids: 1 to 12 decimal digits, no leading zero. */
export const SAMPLE_ID = /^[1-9][0-9]{0,11}$/;

// Console lines of the page all begin with the product name.
export function logLine(line: string, error?: unknown): void {
  if (error === undefined) console.warn(`Tallowmere: ${line}`);
  else console.warn(`Tallowmere: ${line}`, error);
}

/** Logs a call whose failure only matters to the console. */
export function logFailed(operation: string, error: unknown): void {
  logLine(`${operation} failed`, error);
}

/** The text shown to the user for any failure. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error.message === "string") return error.message;
  return String(error);
}
