// The real sound list and downloads controller on a page of their own, for the
// figures: records come from the catalog service through the page's catalog
// client; the native side is a double in the page that paces "downloadState"
// as the store does (progress at most every 150 ms per download, then done).
import "@preact/signals";
import { options, render } from "preact";
import { createCatalog } from "../../../src/catalog/client";
import type { Sample } from "../../../src/catalog/records";
import type { DownloadState } from "../../../src/bridge/client";
import { createDownloads } from "../../../src/model/downloads";
import { createMainModel } from "../../../src/model/mainModel";
import { createUserDataStore } from "../../../src/userdata/store";
import { MainContext, type MainServices } from "../../../src/shared/main";
import { SoundListSlot } from "../../../src/shared/ui/SoundList";
import { SoundListView } from "../../../src/features/sounds/SoundListView";
import { SoundRowBody, DownloadButton } from "../../../src/features/sounds/SoundRow";
import "../../../src/style.css";
import "../../../src/features/browse/browse.css";

declare const __CATALOG_URL__: string;
const PROGRESS_MS = 150;

const catalog = createCatalog({ baseUrl: __CATALOG_URL__, fetch: (u, i) => fetch(u, i) });
let records: Sample[] = [];

// Renders per component, counted from Preact's own hook.
const renders = { rows: 0, buttons: 0 };
const previous = options.diffed;
options.diffed = (vnode) => {
  const type = vnode.type as unknown;
  if (type === SoundRowBody) renders.rows++;
  if (type === DownloadButton) renders.buttons++;
  previous?.(vnode);
};

let emit: (state: DownloadState) => void = () => {};
let downloadCalls = 0;
let active = 0;
let maxActive = 0;
const nativeBridge = {
  download: async (id: string) => {
    downloadCalls++;
    maxActive = Math.max(maxActive, ++active);
    // Paced like the store: progress every 150 ms, done after three steps.
    let step = 0;
    const timer = setInterval(() => {
      step++;
      if (step < 4) emit({ id, status: "progress", progress: step / 4, message: "" });
      else {
        clearInterval(timer);
        active--;
        emit({ id, status: "done", progress: 1, message: "" });
      }
    }, PROGRESS_MS);
    return true;
  },
  getDownloads: async () => [],
  subscribe: (_: string, handler: (s: DownloadState) => void) => ((emit = handler), () => {}),
  reveal: async () => true,
  cancelDownloads: async () => 0,
};

async function mount(source: "catalog" | "local") {
  const model = createMainModel({ account: "bench", place: null, writePlace: () => {} });
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "bench" });
  await store.ready;
  const downloads = createDownloads({ bridge: nativeBridge as never, catalog, store, toast: () => {}, showError: (m) => console.warn(m), now: Date.now });
  await downloads.start();
  const services = { model, catalog, bridge: nativeBridge, store, downloads, account: { email: "bench" }, now: Date.now, platformText: "" } as unknown as MainServices;
  const app = document.getElementById("app")!;
  render(
    <MainContext.Provider value={services}>
      <SoundListSlot.Provider value={SoundListView}>
        <input id="search" onInput={(e) => model.setQuery(e.currentTarget.value)} />
        <main class="content" style={{ height: "760px", overflow: "auto" }}>
          <SoundListView sounds={records} source={source} />
        </main>
      </SoundListSlot.Provider>
    </MainContext.Provider>,
    app,
  );
  return { model, downloads, store };
}

const bench = {
  renders,
  downloadsCalled: () => downloadCalls,
  maxInFlight: () => maxActive,
  /** Pages through the catalog's sound search, 200 at a time, up to `total` records. */
  async load(token: string, total: number): Promise<number> {
    // The native double's default device, the one the test account signed in on.
    catalog.setDevice({ deviceId: "dev-1", deviceName: "Studio PC", token, appVersion: "0.4.0", os: "Linux test" });
    catalog.setToken(token);
    records = [];
    for (let offset = 0; records.length < total; offset += 200) {
      const page = await catalog.samples([["sort", "recent"], ["offset", offset], ["limit", Math.min(200, total - records.length)]]);
      records.push(...page.samples);
      if (!page.hasMore) break;
    }
    return records.length;
  },
  mounted: null as Awaited<ReturnType<typeof mount>> | null,
  async mount(source: "catalog" | "local") {
    bench.mounted = await mount(source);
  },
  /** A job of the first n loaded sounds. */
  startJob(n: number) {
    bench.mounted!.downloads.downloadPack("Bench", records.slice(0, n));
  },
  jobStatus: () => bench.mounted!.store.jobs()[0]?.status ?? "",
};
(window as unknown as { __bench: typeof bench }).__bench = bench;
