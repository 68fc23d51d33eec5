// The one door to the native side. JUCE's bridge script touches window.__JUCE__
// as soon as it is evaluated, so it is loaded only inside the plug-in's web view.

type NativeCall = (...args: unknown[]) => Promise<unknown>;

let bridge: Promise<typeof import("juce-bridge")> | null = null;

export function hasNativeSide(): boolean {
  return typeof window !== "undefined" && window.__JUCE__ !== undefined;
}

export async function callNative(name: string, ...args: unknown[]): Promise<unknown> {
  if (!hasNativeSide()) throw new Error(`Tallowmere: native side missing for ${name}`);
  bridge ??= import("juce-bridge");
  const call: NativeCall = (await bridge).getNativeFunction(name);
  return call(...args);
}
