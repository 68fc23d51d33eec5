// The one plain notice that this system cannot keep the sign-in (no secret service,
// or one that refused it): signing in then lasts until Tallowmere closes. Said once
// per sign-in, when the main window opens after it.
import { effect, type ReadonlySignal } from "@preact/signals";

export const SIGN_IN_NOT_REMEMBERED =
  "This system can’t remember your sign-in, so you’ll need to sign in again next time you open Tallowmere.";

export interface SignInMemoryDeps {
  /** The session's top state; only its kind is looked at. */
  state: ReadonlySignal<{ kind: string }>;
  /** The native account record as it comes (its "canRememberSignIn" is read here). */
  askAccount: () => Promise<unknown>;
  show: (message: string) => void;
}

/** Only an explicit false counts: an older native side says nothing and remembers. */
export function canRememberSignIn(account: unknown): boolean {
  return !(typeof account === "object" && account !== null && (account as Record<string, unknown>).canRememberSignIn === false);
}

/** Starts watching; the returned function stops it. */
export function watchSignInMemory({ state, askAccount, show }: SignInMemoryDeps): () => void {
  let previous = state.peek().kind;
  return effect(() => {
    const kind = state.value.kind;
    const justSignedIn = previous === "signedOut" && kind === "ready";
    previous = kind;
    if (!justSignedIn) return;
    askAccount().then(
      (account) => {
        if (!canRememberSignIn(account)) show(SIGN_IN_NOT_REMEMBERED);
      },
      () => {},
    );
  });
}
