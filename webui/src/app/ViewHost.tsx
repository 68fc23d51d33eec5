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

type Shown = { kind: "loading" } | { kind: "ready"; View: ComponentType } | { kind: "failed"; message: string };

export function ViewHost({ kind, loaders = defaultLoaders }: { kind: ViewKind; loaders?: Record<ViewKind, ViewLoader> }) {
  const loader = loaders[kind];
  const ready = loaded.get(loader);
  const [shown, setShown] = useState<Shown>(ready ? { kind: "ready", View: ready } : { kind: "loading" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const known = loaded.get(loader);
    if (known) return setShown({ kind: "ready", View: known });
    let current = true;
    setShown({ kind: "loading" });
    loader().then(
      (View) => {
        loaded.set(loader, View);
        if (current) setShown({ kind: "ready", View });
      },
      (e) => {
        logLine("could not load a view", e);
        if (current) setShown({ kind: "failed", message: `This page could not be loaded: ${errorText(e)}` });
      },
    );
    return () => {
      current = false;
    };
  }, [loader, attempt]);

  if (shown.kind === "ready") return <shown.View />;
  if (shown.kind === "failed") return <ErrorRetry message={shown.message} onRetry={() => setAttempt(attempt + 1)} />;
  return (
    <div class="centre">
      <Spinner />
    </div>
  );
}
