// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { signal } from "@preact/signals";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { Waveform } from "../../src/features/player/Waveform";

afterEach(cleanup);

describe("a seekable waveform", () => {
  it("is a focusable slider that the arrows, Home and End seek", () => {
    const sought: number[] = [];
    render(<Waveform id="1" peaks="" height={34} progress={signal(0.5)} label="Seek" onSeek={(f) => sought.push(f)} />);
    const slider = screen.getByRole("slider", { name: "Seek" });
    expect([slider.tabIndex, slider.getAttribute("aria-valuenow")]).toEqual([0, "50"]);
    for (const key of ["ArrowRight", "ArrowLeft", "Home", "End", "x"]) fireEvent.keyDown(slider, { key });
    expect(sought.map((f) => Math.round(f * 100))).toEqual([55, 45, 0, 95]);
  });
});
