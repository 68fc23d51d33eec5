import type { Session } from "./session";
import { hasNativeFunction } from "../bridge/native";
import { HostLine } from "./HostLine";
import { useEffect, useState } from "preact/hooks";
import { loadViews, type LoadedViews } from "./views";
import { SignInForm } from "./SignIn";
import { Starting, UpdateScreen } from "./screens";
import { interfaceScale } from "./theme";

function useViews(wanted: boolean): LoadedViews | null {
  const [views, setViews] = useState<LoadedViews | null>(null);
  useEffect(() => {
    if (!wanted || views) return;
    loadViews().then(setViews, (e) => console.warn("Tallowmere: could not load the views", e));
  }, [wanted, views]);
  return views;
}

export function App({ session }: { session: Session }) {
  const state = session.state.value;
  const views = useViews(state.kind === "ready" || state.kind === "offline");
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
        <views.MainWindow key={state.account.email} account={state.account} place={state.place} session={session} />
      ) : (
        <Starting />
      );
      break;
    case "offline":
      body = views ? <views.Offline message={state.message} hasToken={state.hasToken} onRetry={restart} /> : <Starting />;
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
    </>
  );
}
