// Shows the current view, loading its chunk on first use. A chunk that fails to
// load shows the failure and "Try again" instead of a spinner that never ends.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { errorText, logLine } from "../lib/values";
import type { ViewKind } from "../model/types";
import { ErrorRetry } from "../shared/ui/ErrorRetry";
import { Spinner } from "../shared/ui/Spinner";
import { viewLoaders as defaultLoaders, type ViewLoader } from "./viewMap";

const loaded = new Map<ViewLoader, ComponentType>();

type Failure = { loader: ViewLoader; message: string };

export function ViewHost({ kind, loaders = defaultLoaders }: { kind: ViewKind; loaders?: Record<ViewKind, ViewLoader> }) {
  const loader = loaders[kind];
  const [, setLoadedCount] = useState(0);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [attempt, setAttempt] = useState(0);
  const View = loaded.get(loader);

  useEffect(() => {
    if (loaded.has(loader)) return;
    let current = true;
    setFailure(null);
    loader().then(
      (component) => {
        loaded.set(loader, component);
        if (current) setLoadedCount((n) => n + 1);
      },
      (e) => {
        logLine("could not load a view", e);
        if (current) setFailure({ loader, message: `This page could not be loaded: ${errorText(e)}` });
      },
    );
    return () => {
      current = false;
    };
  }, [loader, attempt]);

  // A view loaded before shows at once, without waiting for an effect.
  if (View) return <View />;
  if (failure?.loader === loader) return <ErrorRetry message={failure.message} onRetry={() => setAttempt(attempt + 1)} />;
  return (
    <div class="centre">
      <Spinner />
    </div>
  );
}
