// The page's one catalog client; the base URL is a build setting.
import { createCatalog } from "./client";

export const catalog = createCatalog({ baseUrl: __CATALOG_URL__, fetch: (url, init) => fetch(url, init) });
