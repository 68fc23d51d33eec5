import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../lib/values";
import { AppIcon } from "./icon";
import { FIELD_LIMITS, checkSignIn, type SignInMode } from "./signInRules";
import type { Session } from "./session";

export function SignInForm({ session, notice }: { session: Session; notice: string }) {
  const [mode, setMode] = useState<SignInMode>("login");
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const emailField = useRef<HTMLInputElement>(null);
  const signup = mode === "signup";

  useEffect(() => emailField.current?.focus(), [mode]);

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError("");
    setPassword("");
    setConfirm("");
  };

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    const problem = checkSignIn(mode, email, password, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    setError("");
    setBusy(true);
    try {
      if (signup) await session.signup(name, email, password);
      else await session.login(email, password);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const value = (set: (v: string) => void) => (e: Event) => set((e.currentTarget as HTMLInputElement).value);

  return (
    <div class="centre">
      <form id="sign-in" class="card sign-in" onSubmit={submit} noValidate>
        <div class="brand">
          <AppIcon />
          <span>Tallowmere</span>
        </div>
        {notice && <p class="notice">{notice}</p>}
        <h1>{signup ? "Create your account" : "Sign in"}</h1>
        {!signup && <p class="muted">Welcome back. Sign in to browse your sounds.</p>}
        {signup && (
          <label>
            Name
            <input name="name" autocomplete="name" maxLength={FIELD_LIMITS.name} value={name} onInput={value(setName)} />
          </label>
        )}
        <label>
          Email
          <input ref={emailField} name="email" type="email" autocomplete="email" maxLength={FIELD_LIMITS.email} value={email} onInput={value(setEmail)} />
        </label>
        <label>
          Password
          <input
            name="password"
            type="password"
            autocomplete={signup ? "new-password" : "current-password"}
            maxLength={FIELD_LIMITS.password}
            value={password}
            onInput={value(setPassword)}
          />
        </label>
        {signup && (
          <label>
            Confirm password
            <input name="confirm" type="password" autocomplete="new-password" maxLength={FIELD_LIMITS.password} value={confirm} onInput={value(setConfirm)} />
          </label>
        )}
        {error && (
          <p class="alert" role="alert">
            {error}
          </p>
        )}
        <button type="submit" class="primary" disabled={busy}>
          {busy ? "Please wait…" : signup ? "Create account" : "Sign in"}
        </button>
        <p class="switch">
          {signup ? "Already have an account?" : "New to Tallowmere?"}{" "}
          <button type="button" class="link" onClick={() => switchMode(signup ? "login" : "signup")}>
            {signup ? "Sign in" : "Create an account"}
          </button>
        </p>
      </form>
    </div>
  );
}
