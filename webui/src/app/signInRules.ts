// Checks made before the sign-in form is sent; the first failure wins.
export type SignInMode = "login" | "signup";

export const MIN_PASSWORD = 8;
export const FIELD_LIMITS = { name: 100, email: 254, password: 200 } as const;

const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function checkSignIn(mode: SignInMode, email: string, password: string, confirm: string): string | null {
  if (!EMAIL_SHAPE.test(email.trim())) return "Enter a valid email address.";
  if (password === "") return "Enter your password.";
  if (mode === "signup") {
    if (password.length < MIN_PASSWORD) return `Password must be at least ${MIN_PASSWORD} characters.`;
    if (confirm !== password) return "The passwords don't match.";
  }
  return null;
}
