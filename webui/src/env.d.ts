declare const __CATALOG_URL__: string;
declare const __STORAGE_SUFFIX__: string;
declare const __APP_VERSION__: string;

declare module "juce-bridge" {
  export function getNativeFunction(name: string): (...args: unknown[]) => Promise<unknown>;
}

interface JuceBackend {
  addEventListener(event: string, fn: (payload: unknown) => void): unknown;
  removeEventListener(token: unknown): void;
  emitEvent(event: string, payload: unknown): void;
}

interface Window {
  __JUCE__?: { backend: JuceBackend; initialisationData: Record<string, unknown> & { __juce__functions?: unknown } };
}
