// Once per browser-test run: the page built to talk to the catalog's test host
// name (each harness's browser maps that name to its own catalog), and the small
// generated library, made here on the first run so no test hook waits for it.
import path from "node:path";
import { build } from "vite";
import { CATALOG_BASE_URL, prepareLibrary } from "./catalog-service";
import { DIST_TEST } from "./harness";

export default async function setup() {
  const webui = path.dirname(DIST_TEST);
  process.env.TALLOWMERE_CATALOG_URL = CATALOG_BASE_URL;
  try {
    await build({ root: webui, configFile: path.join(webui, "vite.config.ts"), logLevel: "warn", build: { outDir: DIST_TEST, emptyOutDir: true } });
    // The sound list alone on a page, for its figures.
    await build({ root: path.join(webui, "tests/browser/bench"), configFile: path.join(webui, "vite.config.ts"), logLevel: "warn", build: { outDir: path.join(DIST_TEST, "bench"), emptyOutDir: true } });
  } finally {
    delete process.env.TALLOWMERE_CATALOG_URL;
  }
  prepareLibrary({ size: 24 });
  if (process.env.TALLOWMERE_BROWSER_LARGE_LIBRARY === "1") prepareLibrary({ size: 24, scale: 100_000 });
}
