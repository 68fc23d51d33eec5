import { render } from "preact";
import { signal } from "@preact/signals";
import { callNative, hasNativeSide } from "./bridge/native";
import { describeHost, normaliseHostInfo } from "./hostInfo";
import "./style.css";

const status = signal("Connecting to the plug-in…");

async function askHost(): Promise<void> {
  if (!hasNativeSide()) {
    status.value = "Native side not available";
    return;
  }
  try {
    const info = normaliseHostInfo(await callNative("getHostInfo"));
    status.value = info ? `Native bridge: ${describeHost(info)}` : "Native bridge: unexpected answer";
  } catch (e) {
    status.value = `Native bridge failed: ${String(e)}`;
  }
}

function App() {
  return (
    <main>
      <h1>Tallowmere</h1>
      <p id="bridge-status">{status.value}</p>
    </main>
  );
}

render(<App />, document.getElementById("app")!);
void askHost();
