import { render } from "preact";
import { callNative, hasNativeFunction, runsInsidePlugin } from "./bridge/native";
import { bridge } from "./bridge";
import { catalog } from "./catalog";
import { createSession } from "./app/session";
import { App } from "./app/App";
import { HostLine } from "./app/HostLine";
import { NotInPlugin } from "./app/screens";
import { resetLook } from "./app/theme";
import { showToast } from "./app/notices";
import { watchSignInMemory } from "./signInMemory";
import "./style.css";

const root = document.getElementById("app")!;
resetLook();

if (!runsInsidePlugin()) {
  render(
    <>
      <NotInPlugin />
      {/* A native side without the account functions still answers for the host line. */}
      <HostLine ask={hasNativeFunction("getHostInfo")} />
    </>,
    root,
  );
} else {
  const session = createSession({ bridge, catalog });
  watchSignInMemory({ state: session.state, askAccount: () => callNative("getAccount"), show: showToast });
  render(<App session={session} bridge={bridge} catalog={catalog} />, root);
  void session.start();
}
