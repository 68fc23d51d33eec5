// The one door to the native side. JUCE's bridge script touches window.__JUCE__
// as soon as it is evaluated, so it is loaded only inside the plug-in's web view.

export type NativeCall = (...args: unknown[]) => Promise<unknown>;

let bridge: Promise<typeof import("juce-bridge")> | null = null;
const bindings = new Map<string, NativeCall>();

export function hasNativeSide(): boolean {
  return typeof window !== "undefined" && window.__JUCE__ !== undefined;
}

/** Whether the native side registered a function of that name. */
export function hasNativeFunction(name: string): boolean {
  if (typeof window === "undefined") return false;
  const fns = window.__JUCE__?.initialisationData?.__juce__functions;
  return Array.isArray(fns) && fns.includes(name);
}

/** True only inside the plug-in, whose native side registers "getAccount". */
export const runsInsidePlugin = (): boolean => hasNativeFunction("getAccount");

type JuceBridge = typeof import("juce-bridge");
let loaded: JuceBridge | null = null;

function bound(juce: JuceBridge, name: string): NativeCall {
  let call = bindings.get(name);
  if (!call) {
    call = juce.getNativeFunction(name);
    bindings.set(name, call);
  }
  return call;
}

export function callNative(name: string, ...args: unknown[]): Promise<unknown> {
  if (!hasNativeSide()) return Promise.reject(new Error(`Tallowmere: native side missing for ${name}`));
  // Once the bridge script is loaded a call leaves at once: work that the caller
  // does after it in the same task (signals, effects, renders) must not hold it back.
  if (loaded) {
    try {
      return bound(loaded, name)(...args);
    } catch (e) {
      return Promise.reject(e);
    }
  }
  bridge ??= import("juce-bridge").then((juce) => (loaded = juce));
  return bridge.then((juce) => bound(juce, name)(...args));
}

/**
 * Registers a backend event listener; the returned function removes it. The
 * handler is also switched off on our side, so a removal that the backend does
 * not carry out still stops the calls.
 */
export function listenNative(event: string, handler: (payload: unknown) => void): () => void {
  const backend = hasNativeSide() ? window.__JUCE__!.backend : undefined;
  if (!backend) return () => {};
  let active = true;
  const token = backend.addEventListener(event, (payload) => {
    if (active) handler(payload);
  });
  return () => {
    if (!active) return;
    active = false;
    try {
      backend.removeEventListener(token);
    } catch {
      // the guard above already silences the handler
    }
  };
}
