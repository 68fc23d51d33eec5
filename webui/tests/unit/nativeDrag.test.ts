// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { attachNativeDrag } from "../../src/shared/nativeDrag";

const mouse = { pointerId: 1, isPrimary: true, bubbles: true, cancelable: true };

function setup(answer: (n: number) => Promise<boolean> | boolean | undefined = () => true) {
  document.body.innerHTML = `<div id="row"><span id="name">Kick</span></div><div id="other"></div>`;
  const row = document.getElementById("row")!;
  const calls: { x: number; y: number }[] = [];
  const detach = attachNativeDrag(row, (e) => {
    calls.push({ x: e.clientX, y: e.clientY });
    return answer(calls.length);
  });
  const clicks: string[] = [];
  document.addEventListener("click", (e) => clicks.push((e.target as Element).id));
  const on = (id: string) => document.getElementById(id)!;
  const down = (id: string, x: number, y: number, button = 0) =>
    on(id).dispatchEvent(new PointerEvent("pointerdown", { ...mouse, clientX: x, clientY: y, button, buttons: button === 0 ? 1 : 2 }));
  const move = (id: string, x: number, y: number, buttons = 1) =>
    on(id).dispatchEvent(new PointerEvent("pointermove", { ...mouse, clientX: x, clientY: y, buttons }));
  const up = (id: string, x: number, y: number) =>
    on(id).dispatchEvent(new PointerEvent("pointerup", { ...mouse, clientX: x, clientY: y, buttons: 0 }));
  const click = (id: string) => on(id).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { calls, clicks, detach, down, move, up, click, settle };
}

afterEach(() => { document.body.innerHTML = ""; });

describe("native drag gesture", () => {
  it("calls once per gesture, from the move that reaches 5 px with the button held", async () => {
    const t = setup();
    t.down("name", 100, 100);
    t.move("name", 103, 103);       // 4.2 px: not yet
    t.move("name", 105, 100, 0);    // past 5 px but the button is up
    expect(t.calls).toEqual([]);
    t.move("name", 103, 104);       // exactly 5 px
    t.move("row", 140, 120);
    t.move("row", 180, 130);
    expect(t.calls).toEqual([{ x: 103, y: 104 }]);
    t.up("other", 300, 300);
    await t.settle();

    // The next gesture calls again; a secondary button never does.
    t.down("row", 10, 10, 2);
    t.move("row", 30, 10, 2);
    t.down("row", 10, 10);
    t.move("row", 30, 10);
    expect(t.calls).toHaveLength(2);
  });

  it("cancels only the click that follows a drag that began or is still answering", async () => {
    const cases: { answer: () => Promise<boolean> | boolean | undefined; cancelled: boolean; what: string }[] = [
      { answer: () => true, cancelled: true, what: "began" },
      { answer: () => new Promise<boolean>(() => {}), cancelled: true, what: "still answering" },
      { answer: () => false, cancelled: false, what: "refused" },
      { answer: () => undefined, cancelled: false, what: "nothing to drag natively" },
      { answer: () => Promise.reject(new Error("gone")), cancelled: false, what: "call failed" },
    ];
    for (const c of cases) {
      const t = setup(c.answer);
      t.down("name", 50, 50);
      t.move("name", 60, 50);
      await t.settle();
      t.up("other", 400, 200);
      t.click("other");
      expect(t.clicks, c.what).toEqual(c.cancelled ? [] : ["other"]);
      // Only that one click: the next is the user's own.
      t.down("name", 50, 50);
      t.up("name", 50, 50);
      t.click("name");
      expect(t.clicks.at(-1), c.what).toBe("name");
      t.detach();
    }
  });

  it("lets a plain click through, and forgets a drag whose click never came", async () => {
    const t = setup();
    t.down("name", 50, 50);
    t.up("name", 52, 50);
    t.click("name");
    expect(t.clicks).toEqual(["name"]);

    // Released outside the window: no click follows; the next press elsewhere starts afresh.
    t.down("name", 50, 50);
    t.move("name", 70, 50);
    await t.settle();
    t.up("other", 900, 900);
    t.down("other", 5, 5);
    t.up("other", 5, 5);
    t.click("other");
    expect(t.clicks).toEqual(["name", "other"]);
  });

  it("keeps the web engine's own drag out and stops listening once detached", async () => {
    const t = setup();
    const dragStart = new Event("dragstart", { bubbles: true, cancelable: true });
    document.getElementById("name")!.dispatchEvent(dragStart);
    expect(dragStart.defaultPrevented).toBe(true);

    t.detach();
    t.down("name", 50, 50);
    t.move("name", 80, 50);
    await t.settle();
    t.up("name", 80, 50);
    t.click("name");
    expect([t.calls, t.clicks]).toEqual([[], ["name"]]);
  });
});
