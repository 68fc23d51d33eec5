// Runs inside the plug-in's real web view, served by the editor's resource
// provider, and talks to the native side only through JUCE's page-side bridge.
// The test host reads window.__bridgeResults (checks) and window.__dragLog (drags).
import { getNativeFunction } from "./juce/index.js";

const backend = window.__JUCE__.backend;
const logLine = (text) => { document.getElementById("log").textContent = text; };

// Every completion the bridge delivers, by promise id, to see that each call
// completes exactly once.
const completions = new Map();
backend.addEventListener("__juce__complete", ({ promiseId }) =>
  completions.set(promiseId, (completions.get(promiseId) || 0) + 1));
let callsMade = 0;

const noCompletion = "(no completion within 10 s)";
function call(name, ...args) {
  ++callsMade;
  const result = getNativeFunction(name)(...args);
  return Promise.race([result, new Promise((resolve) => setTimeout(() => resolve(noCompletion), 10000))]);
}

const events = { previewState: [], downloadState: [] };
for (const name of Object.keys(events))
  backend.addEventListener(name, (payload) => events[name].push({ at: performance.now(), payload }));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForEvent(name, predicate, timeoutMs, fromIndex = 0) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const found = events[name].slice(fromIndex).find((e) => predicate(e.payload));
    if (found || performance.now() > deadline) return found;
    await sleep(20);
  }
}

const results = { done: false, checks: [], figures: {} };
window.__bridgeResults = results;

function check(name, ok, detail) {
  results.checks.push({ name, ok: !!ok, detail: detail === undefined ? "" : JSON.stringify(detail) });
}
const same = (name, actual, expected) =>
  check(name, JSON.stringify(actual) === JSON.stringify(expected), { actual, expected });
const near = (expected) => (v) => typeof v === "number" && Math.abs(v - expected) < 1e-6;

//==============================================================================
async function argumentChecks() {
  const mediaUrl = "https://media.objects.tallowmere.test/none.wav";
  // [function, arguments, expected result or predicate]
  const table = [
    ["getVolume", [], near(0.8)],
    ["setVolume", ["0.5"], false],
    ["getVolume", [], near(0.8)],
    ["setVolume", [true], false],
    ["setVolume", [0.5], true],
    ["getVolume", [], near(0.5)],
    ["setVolume", [0.8], true],
    ["play", [123], "error"],
    ["play", ["0123"], "error"],
    ["play", [""], "error"],
    ["play", [], "error"],
    ["play", ["999"], "missing"],
    ["seek", ["5", true], "error"],
    ["seek", ["5", "0.5"], "error"],
    ["stop", [], true],
    ["cachePut", ["pack:12", "[1]"], true],
    ["cachePut", ["Pack", "[2]"], false],
    ["cachePut", ["pack:13", 5], false],
    ["setUiState", ['{"view":"bridge"}'], true],
    ["setUiState", [42], false],
    ["saveUserData", ['{"liked":[5]}'], true],
    ["saveUserData", ["not json"], false],
    ["download", [7, mediaUrl, "Pack", "x.wav"], false],
    ["download", ["7", "https://elsewhere.test/x.wav", "Pack", "x.wav"], false],
    ["download", ["7", mediaUrl, "Pack"], false],
    ["startDrag", [5], false],
    ["startDrag", ["8"], false],
    ["startDragMany", ["5"], false],
    ["startDragMany", [["8", 5, "nope"]], false],
    ["dragFile", ["relative/x.wav"], false],
    ["getDownloads", [], ["5"]],
    ["setPlayOptions", [{ soundBpm: "120", loop: 1 }], true],
    ["setPlayOptions", ["x"], false],
  ];

  for (const [name, args, expected] of table) {
    const actual = await call(name, ...args);
    const label = `${name}(${args.map((a) => JSON.stringify(a)).join(", ")})`;
    if (typeof expected === "function") check(label, expected(actual), { actual });
    else same(label, actual, expected);
  }

  const account = await call("getAccount");
  check("getAccount gives the account record",
    JSON.stringify(Object.keys(account || {})) === JSON.stringify(["deviceId", "deviceName", "token", "appVersion", "os", "canRememberSignIn"])
      && account.canRememberSignIn === true
      && account.appVersion === "0.4.0" && typeof account.deviceId === "string" && account.deviceId.length > 0,
    account);
}

async function routeChecks() {
  // [path, status, body (null: not checked), content type]
  const table = [
    ["/__tw/cache/pack%3A12", 200, "[1]", "application/json"],
    ["/__tw/cache/Pack", 404, "", null],
    ["/__tw/cache/", 404, "", null],
    [`/__tw/cache/${"a".repeat(65)}`, 404, "", null],
    ["/__tw/ui-state?t=1", 200, '{"view":"bridge"}', "application/json"],
    ["/__tw/user-data?t=123", 200, '{"liked":[5]}', "application/json"],
    ["/__tw/UI-STATE", 404, "", null],
    ["/__tw/other", 404, "", null],
    ["/__tw", 404, "", null],
    ["/data.json", 200, '{"served": "from the archive"}\n', "application/json"],
    ["/Index.html", 404, "", null],
    ["/missing.js", 404, "", null],
    // The engine resolves dot segments, "%2e%2e" included, before it asks the
    // provider, so this one never leaves the root: it is the index page.
    ["/assets/%2e%2e/index.html", 200, null, "text/html"],
    // Escaped slashes keep the dots in one segment: the provider sees them after
    // decoding and refuses.
    ["/assets%2F%2e%2e%2Findex.html", 404, "", null],
    ["/juce%2F..%2Findex.html", 404, "", null],
    ["/a%5Cb", 404, "", null],
    ["/c%3Ad", 404, "", null],
  ];

  for (const [path, status, body, type] of table) {
    let actual;
    try {
      const response = await fetch(path);
      actual = { status: response.status, body: await response.text(), type: response.headers.get("Content-Type") };
    } catch (error) {
      actual = { error: String(error) };
    }
    const ok = actual.status === status && (body === null || actual.body === body) && (type === null || actual.type === type);
    check(`fetch ${path} -> ${status}`, ok, actual);
  }

  const root = await fetch("/");
  const rootText = await root.text();
  check("fetch / answers the archive's index page", root.status === 200
    && root.headers.get("Content-Type") === "text/html" && rootText.includes("<title>Bridge checks</title>"),
    { status: root.status, type: root.headers.get("Content-Type") });
}

async function downloadChecks() {
  const mediaUrl = "https://media.objects.tallowmere.test/none.wav";

  // Nothing serves this link, so the store reports an error for it.
  let from = events.downloadState.length;
  let started = performance.now();
  same("download(\"7\", unserved link) accepted", await call("download", "7", mediaUrl, "Pack", "x.wav"), true);
  const failed = await waitForEvent("downloadState", (p) => p.id === "7" && p.status !== "progress", 30000, from);
  check("download of an unserved link ends in one \"error\" event",
    failed && failed.payload.status === "error" && failed.payload.progress === 0
      && typeof failed.payload.message === "string" && failed.payload.message.length > 0,
    failed && failed.payload);
  if (failed) results.figures.downloadErrorAfterMs = Math.round(failed.at - started);

  // An id that is already downloaded is reported done at once.
  from = events.downloadState.length;
  started = performance.now();
  same("download(\"5\", already downloaded) accepted", await call("download", "5", mediaUrl, "Pack", "y.wav"), true);
  const done = await waitForEvent("downloadState", (p) => p.id === "5", 2000, from);
  check("download of a downloaded id is \"done\" at once",
    done && done.payload.status === "done" && done.payload.progress === 1 && done.payload.message === "",
    done && done.payload);
  if (done) results.figures.downloadDoneAfterMs = Math.round(done.at - started);
  await sleep(300);
  // The unserved one: queued (progress 0), then its error; the downloaded one: done only.
  same("downloadState events for these two, in order",
    events.downloadState.filter((e) => e.payload.id === "5" || e.payload.id === "7")
      .map((e) => `${e.payload.id} ${e.payload.status} ${e.payload.progress}`),
    ["7 progress 0", "7 error 0", "5 done 1"]);
}

async function previewStateChecks() {
  // Nothing plays: nothing changes, so nothing is sent.
  await sleep(300);
  let from = performance.now();
  await sleep(1000);
  same("no previewState in a quiet second before playing",
    events.previewState.filter((e) => e.at >= from).length, 0);

  const soundLength = window.__soundSeconds;
  same("play(\"5\") plays the downloaded sound", await call("play", "5"), "playing");
  from = performance.now();
  await sleep(1000);
  const during = events.previewState.filter((e) => e.at >= from && e.at < from + 1000);
  results.figures.previewStatePerSecond = during.length;
  check("previewState arrives at about 30 Hz while playing (20 to 36 in one second)",
    during.length >= 20 && during.length <= 36, { count: during.length });

  const positions = during.map((e) => e.payload.position);
  check("each previewState while playing is for id 5, playing, with the sound's length",
    during.length > 0 && during.every((e) => e.payload.id === "5" && e.payload.playing === true
      && e.payload.loading === false && Math.abs(e.payload.length - soundLength) < 0.01),
    during.slice(0, 2).map((e) => e.payload));
  check("the position moves forward in real time",
    positions.every((p, i) => i === 0 || p > positions[i - 1])
      && positions.length > 1 && positions[positions.length - 1] - positions[0] > 0.6
      && positions[positions.length - 1] - positions[0] < 1.2,
    { first: positions[0], last: positions[positions.length - 1] });

  from = events.previewState.length;
  same("stop()", await call("stop"), true);
  // A playing state the timer sent just before the stop may still arrive after the call.
  const stopped = await waitForEvent("previewState", (p) => p.playing === false, 1000, from);
  check("stop sends a stopped state with position 0",
    stopped && stopped.payload.playing === false && stopped.payload.position === 0 && stopped.payload.id === "",
    stopped && stopped.payload);

  await sleep(200);
  from = performance.now();
  await sleep(1000);
  same("no previewState in a quiet second after stop", events.previewState.filter((e) => e.at >= from).length, 0);
}

async function roundTrip() {
  const getVolume = getNativeFunction("getVolume");
  const times = [];
  const started = performance.now();
  for (let i = 0; i < 1000; ++i) {
    const t = performance.now();
    ++callsMade;
    await getVolume();
    times.push(performance.now() - t);
  }
  // The engine's clock may be coarse (whole milliseconds), so the mean over the
  // run is given beside the percentiles.
  results.figures.roundTripMeanMs = +((performance.now() - started) / 1000).toFixed(3);
  times.sort((a, b) => a - b);
  results.figures.roundTripMedianMs = +times[499].toFixed(3);
  results.figures.roundTripP99Ms = +times[989].toFixed(3);
  results.figures.roundTripMaxMs = +times[999].toFixed(3);
}

function exactlyOnceCheck() {
  const counts = [];
  for (let id = 0; id < callsMade; ++id) counts.push(completions.get(id) || 0);
  const wrong = counts.map((n, id) => ({ id, n })).filter((c) => c.n !== 1);
  check(`each of the ${callsMade} calls completed exactly once`, wrong.length === 0 && completions.size === callsMade,
    { wrong: wrong.slice(0, 5), completions: completions.size });
}

async function navigationCheck() {
  const before = location.href;
  window.__survivor = "still here";
  location.href = "https://outside.example.test/";
  await sleep(1500);
  check("navigation to an outside page is refused", location.href === before && window.__survivor === "still here",
    { before, after: location.href });
}

window.runBridgeChecks = async () => {
  for (const part of [argumentChecks, routeChecks, downloadChecks, previewStateChecks, roundTrip]) {
    try {
      await part();
    } catch (error) {
      check(`${part.name} ran`, false, String(error && error.stack || error));
    }
  }
  await sleep(300);
  exactlyOnceCheck();
  await navigationCheck();
  results.done = true;
  logLine(`${results.checks.filter((c) => !c.ok).length} failed of ${results.checks.length}`);
};

// While the host hides the web view: what reaches the page, and whether a call
// made meanwhile completes.
let hidden = null;
window.markHidden = () => {
  hidden = { from: events.previewState.length, callDone: false };
  getNativeFunction("getVolume")().then(() => { hidden.callDone = true; });
  return 1;
};
window.markShown = () => { hidden.shownFrom = events.previewState.length; return 1; };
window.hiddenReport = () => JSON.stringify({
  whileHidden: hidden.shownFrom - hidden.from,
  afterShow: events.previewState.length - hidden.shownFrom,
  callDone: hidden.callDone,
});

//==============================================================================
// Drags: a press in the page, turned into a native drag by the front-end's own
// gesture module (nativeDrag.js, which the drag test makes from its source), or
// a call that the host starts while its own window holds the pressed button.
// window.__dragIds: sample ids, or one "path:PATH" for dragFile, or one
// "late:ID" for a startDrag made only once the button is up.
window.__dragIds = ["5"];
window.__dragLog = [];

function dragLog(source, fn, ids, result) {
  const entry = { source, fn, ids, result };
  window.__dragLog.push(entry);
  return entry;
}

async function startDragOf(source, ids, since) {
  const [fn, arg] = ids.length === 1 && ids[0].startsWith("path:") ? ["dragFile", ids[0].slice(5)]
    : ids.length === 1 ? ["startDrag", ids[0]] : ["startDragMany", ids];
  const entry = dragLog(source, fn, ids, "pending");
  const result = await getNativeFunction(fn)(arg);
  // From the pointer passing 5 px (the move event's time) to the completion.
  entry.ms = Math.round((performance.now() - since) * 10) / 10;
  entry.result = result;
  logLine(`${fn} from ${source}: ${result}`);
  return result;
}

const pad = document.getElementById("pad");
pad.addEventListener("pointerdown", (e) => dragLog("page", "pointerdown", [], `${e.clientX},${e.clientY}`));
// The release and the click that follow a native drag: the click is seen first on
// the window, and reaches the page's own handlers (the window, last) only if the
// gesture module, on the document, lets it through.
window.addEventListener("pointerup", (e) => {
  dragLog("page", "pointerup", [], `${e.clientX},${e.clientY}`);
  const ids = window.__dragIds;
  if (ids.length === 1 && ids[0].startsWith("late:"))
    setTimeout(() => startDragOf("late", [ids[0].slice(5)], performance.now()), 300);
}, true);
window.addEventListener("click", (e) => dragLog("page", "click", [], `seen on ${e.target.nodeName}`), true);
window.addEventListener("click", () => dragLog("page", "click", [], "reached the page"));
window.dragFromHost = () => startDragOf("host", window.__dragIds, performance.now());

const gestureModule = import("./nativeDrag.js").then(
  ({ attachNativeDrag }) => {
    attachNativeDrag(pad, (e) => {
      const ids = window.__dragIds;
      if (ids.length === 1 && ids[0].startsWith("late:")) return false;
      const now = performance.now();
      return startDragOf("page", ids, e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now);
    });
  },
  // The bridge checks run without it.
  () => logLine("no drag gesture module"));

await gestureModule;
// The app's page calls the native side from its start (account, volume, state);
// so does this one, so that a drag is not the bridge's first call.
await call("getVolume");
window.__pageReady = true;
logLine("ready");
