import { describe, expect, it } from "vitest";
import { createResizeDrag } from "../../src/app/resizeDrag";

/** A native side that answers only when told to. */
function fakeNative(fail = false) {
  const calls: string[] = [];
  const answers: (() => void)[] = [];
  const resize = (w: number, h: number) => {
    calls.push(`${w}x${h}`);
    return new Promise<void>((resolve, reject) => answers.push(() => (fail ? reject(new Error("no")) : resolve())));
  };
  const answer = async () => {
    answers.shift()?.();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { calls, resize, answer };
}

describe("createResizeDrag", () => {
  it("follows the pointer from the start size, one request at a time, the last size always sent", async () => {
    const native = fakeNative();
    const drag = createResizeDrag(native.resize);
    drag.move(50, 50); // no drag yet
    expect(native.calls).toEqual([]);

    drag.start(1190, 750, 1200, 760);
    drag.move(1190, 750); // not moved: nothing to ask
    drag.move(1200.4, 770);
    drag.move(1250, 800); // folded while the first is in flight
    drag.move(1300, 820);
    expect(native.calls).toEqual(["1210x780"]);
    await native.answer();
    expect(native.calls).toEqual(["1210x780", "1310x830"]);
    drag.end(1300, 820); // the same size: not asked again
    await native.answer();
    expect(native.calls).toEqual(["1210x780", "1310x830"]);
    expect(drag.isDragging()).toBe(false);

    drag.move(1400, 900); // after the release the pointer no longer resizes
    await native.answer();
    expect(native.calls).toEqual(["1210x780", "1310x830"]);
  });

  it("shrinks as well, and a failed request does not stop the next", async () => {
    const native = fakeNative(true);
    const drag = createResizeDrag(native.resize);
    drag.start(100, 100, 1000, 700);
    drag.move(40, 90);
    drag.end(0, 0);
    expect(native.calls).toEqual(["940x690"]);
    await native.answer();
    expect(native.calls).toEqual(["940x690", "900x600"]);
  });
});
