import type { Session } from "./session";
import { hasNativeFunction } from "../bridge/native";
import { HostLine } from "./HostLine";
import { MainWindow } from "./MainWindow";
import { Offline } from "./Offline";
import { SignInForm } from "./SignIn";
import { Starting, UpdateScreen } from "./screens";
import { interfaceScale } from "./theme";

export function App({ session }: { session: Session }) {
  const state = session.state.value;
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
      body = <MainWindow key={state.account.email} account={state.account} place={state.place} session={session} />;
      break;
    case "offline":
      body = <Offline message={state.message} hasToken={state.hasToken} onRetry={restart} />;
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
