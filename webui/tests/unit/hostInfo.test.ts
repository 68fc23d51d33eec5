import { describe, expect, it } from "vitest";
import { describeHost, normaliseHostInfo } from "../../src/hostInfo";

describe("normaliseHostInfo", () => {
  it.each([
    [null, null],
    [[1, 2], null],
    ["text", null],
    [{ valid: true, playing: "yes", bpm: 120, standalone: 1 }, { valid: true, playing: false, bpm: 120, standalone: false }],
    [{ valid: true, playing: true, bpm: NaN, standalone: true }, { valid: true, playing: true, bpm: 0, standalone: true }],
    [{}, { valid: false, playing: false, bpm: 0, standalone: false }],
  ])("%j → %j", (raw, expected) => {
    expect(normaliseHostInfo(raw)).toEqual(expected);
  });

  it("describes what the page shows", () => {
    expect(describeHost({ valid: true, playing: true, bpm: 128, standalone: false })).toBe("host · 128.0 bpm · playing");
    expect(describeHost({ valid: false, playing: false, bpm: 0, standalone: true })).toBe("standalone · no tempo · stopped");
  });
});
