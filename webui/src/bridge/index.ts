// The page's one bridge client, bound to JUCE's bridge and the page's own origin.
import { callNative, listenNative } from "./native";
import { createBridge } from "./client";

export const bridge = createBridge({
  call: callNative,
  listen: listenNative,
  fetch: (url, init) => fetch(url, init),
  now: () => Date.now(),
});
