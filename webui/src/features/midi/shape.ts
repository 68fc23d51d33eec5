// The shape thumbnail of a MIDI file: Base64 of (lowest, highest) note pairs,
// one pair per slice of time; a lowest note of 0 is a silent slice.
export const SHAPE_WIDTH = 96;
export const SHAPE_HEIGHT = 28;

export type Column = readonly [low: number, high: number];
export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The columns of a shape; empty for a shape that is empty or does not decode. */
export function decodeShape(shape: string): Column[] {
  let bytes: string;
  try {
    bytes = atob(shape);
  } catch {
    return [];
  }
  const columns: Column[] = [];
  for (let i = 0; i + 1 < bytes.length; i += 2) columns.push([bytes.charCodeAt(i), bytes.charCodeAt(i + 1)]);
  return columns;
}

export function shapeBars(columns: readonly Column[]): Bar[] {
  const values = columns.flatMap(([low, high]) => (low === 0 ? [] : [low, high].filter((v) => v > 0)));
  if (values.length === 0) return [];
  const smallest = Math.min(...values);
  const range = Math.max(12, Math.max(...values) - smallest);
  const y = (note: number) => 26 - ((note - smallest) / range) * 22;
  const step = SHAPE_WIDTH / columns.length;
  const width = Math.max(1, step - 0.5);
  const bars: Bar[] = [];
  columns.forEach(([low, high], i) => {
    if (low === 0) return;
    const top = y(Math.max(low, high)) - 1.5;
    const bottom = y(low) + 1.5;
    bars.push({ x: i * step, y: top, width, height: Math.max(2, bottom - top) });
  });
  return bars;
}
