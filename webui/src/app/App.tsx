import type { Session } from "./session";
import type { Bridge } from "../bridge/client";
import type { Catalog } from "../catalog/client";
import { hasNativeFunction } from "../bridge/native";
import { HostLine } from "./HostLine";
import { ResizeGrip } from "./ResizeGrip";
import { useEffect, useState } from "preact/hooks";
import { loadViews, type LoadedViews } from "./views";
import { SignInForm } from "./SignIn";
import { Starting, UpdateScreen } from "./screens";
import { interfaceScale } from "./theme";
import { errorText } from "../lib/values";
import { ErrorRetry } from "../shared/ui/ErrorRetry";

function useViews(wanted: boolean): { views: LoadedViews | null; failed: string | null; retry: () => void } {
  const [views, setViews] = useState<LoadedViews | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted || views) return;
    setFailed(null);
    loadViews().then(setViews, (e) => {
      console.warn("Tallowmere: could not load the views", e);
      setFailed(`Tallowmere could not load this window: ${errorText(e)}`);
    });
  }, [wanted, views, attempt]);
  return { views, failed, retry: () => setAttempt((n) => n + 1) };
}

export function App({ session, bridge, catalog }: { session: Session; bridge: Bridge; catalog: Catalog }) {
  const state = session.state.value;
  const { views, failed, retry } = useViews(state.kind === "ready" || state.kind === "offline");
  const waiting = failed ? <ErrorRetry message={failed} onRetry={retry} /> : <Starting />;
  const restart = () => void session.start();
  let body;
  switch (state.kind) {
    case "starting":
      body = <Starting />;
      break;
    case "signedOut":
      body = <SignInForm session={session} notice={state.notice} />;
      break;
    case "ready":
      body = views ? (
        <views.MainWindow key={state.account.email} account={state.account} place={state.place} session={session} bridge={bridge} catalog={catalog} />
      ) : (
        waiting
      );
      break;
    case "offline":
      body = views ? <views.Offline message={state.message} hasToken={state.hasToken} onRetry={restart} bridge={bridge} catalog={catalog} /> : waiting;
      break;
    case "update":
      body = <UpdateScreen message={state.message} onCheck={restart} />;
      break;
  }
  return (
    <>
      <div id="ui" data-state={state.kind} style={{ zoom: interfaceScale.value }}>
        {body}
      </div>
      <HostLine ask={hasNativeFunction("getHostInfo")} />
      {hasNativeFunction("resizeWindow") && <ResizeGrip />}
    </>
  );
}
