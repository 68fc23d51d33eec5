import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { bridge } from "../bridge";
import { describeHost } from "../hostInfo";

const BASE = `Tallowmere ${__APP_VERSION__}`;
const line = signal(BASE);

/** The one-line footer naming the app and its host; asks the native side once a second. */
export function HostLine({ ask }: { ask: boolean }) {
  useEffect(() => {
    if (!ask) return;
    let stopped = false;
    const refresh = async () => {
      try {
        const text = `${BASE} · ${describeHost(await bridge.getHostInfo())}`;
        if (!stopped && text !== line.value) line.value = text;
      } catch (e) {
        console.warn("Tallowmere: getHostInfo failed", e);
      }
    };
    void refresh();
    const timer = setInterval(refresh, 1000);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [ask]);
  return <footer id="host-line">{line.value}</footer>;
}
