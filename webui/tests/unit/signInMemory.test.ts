import { signal } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { canRememberSignIn, SIGN_IN_NOT_REMEMBERED, watchSignInMemory } from "../../src/signInMemory";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function watch(account: unknown, first = "starting") {
  const state = signal<{ kind: string }>({ kind: first });
  const shown: string[] = [];
  let asked = 0;
  const stop = watchSignInMemory({
    state,
    askAccount: async () => {
      asked++;
      return account;
    },
    show: (m) => shown.push(m),
  });
  return { state, shown, asked: () => asked, stop };
}

describe("the notice that the sign-in cannot be remembered", () => {
  it.each([
    [{ canRememberSignIn: false }, false],
    [{ canRememberSignIn: true }, true],
    [{}, true],
    [null, true],
    ["text", true],
  ])("%j remembers: %s", (account, expected) => {
    expect(canRememberSignIn(account)).toBe(expected);
  });

  it("is said once per sign-in, only when the system cannot remember it", async () => {
    const w = watch({ canRememberSignIn: false });
    w.state.value = { kind: "signedOut" };
    w.state.value = { kind: "ready" };
    await settle();
    w.state.value = { kind: "ready" }; // the account re-read: no new sign-in
    await settle();
    expect(w.shown).toEqual([SIGN_IN_NOT_REMEMBERED]);

    w.state.value = { kind: "signedOut" };
    w.state.value = { kind: "ready" };
    await settle();
    expect(w.shown).toEqual([SIGN_IN_NOT_REMEMBERED, SIGN_IN_NOT_REMEMBERED]);
    w.stop();
  });

  it("is not said when a remembered session opens, nor when the system remembers", async () => {
    const kept = watch({ canRememberSignIn: false });
    kept.state.value = { kind: "ready" }; // starting → ready: the window reopened in the same session
    await settle();
    expect(kept.shown).toEqual([]);
    expect(kept.asked()).toBe(0);

    const remembers = watch({ canRememberSignIn: true }, "signedOut");
    remembers.state.value = { kind: "ready" };
    await settle();
    expect(remembers.shown).toEqual([]);
    expect(remembers.asked()).toBe(1);
  });
});
