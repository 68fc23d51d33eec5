// Home sections: drawn from what is in memory first, then replaced by the catalog's answer.
import { cacheRead, cacheWrite, isCachedHome } from "../../bridge/memory";
import type { Bridge } from "../../bridge/client";
import type { Catalog } from "../../catalog/client";
import { listOf, normalisePack, type HomeSection } from "../../catalog/records";
import { errorText, isTrue, numOrNull, text, type Rec } from "../../lib/values";

/** Sections kept in memory by an earlier page: each field checked again, packs normalised again. */
export function readCachedSections(raw: readonly unknown[]): HomeSection[] {
  return (raw as Rec[])
    .map((s) => ({
      id: text(s.id),
      kind: s.kind === "banner" ? ("banner" as const) : ("packs" as const),
      title: text(s.title),
      subtitle: text(s.subtitle),
      packs: listOf(s.packs, normalisePack),
      hasMore: isTrue(s.hasMore),
      image: typeof s.image === "string" && /^https?:\/\//.test(s.image) ? s.image : null,
      linkUrl: text(s.linkUrl).startsWith("https://") ? text(s.linkUrl) : "",
      linkPack: numOrNull(s.linkPack),
    }))
    .filter((s) => s.kind === "banner" || s.packs.length > 0);
}

export interface HomeLoad {
  /** Sections to show now (the page's own copy, or the native memory cache). */
  cached: (sections: HomeSection[]) => void;
  fresh: (sections: HomeSection[]) => void;
  failed: (message: string) => void;
}

export async function loadHome(
  deps: { bridge: Pick<Bridge, "cacheGet" | "cachePut">; catalog: Pick<Catalog, "home"> },
  inPage: HomeSection[] | null,
  to: HomeLoad,
): Promise<void> {
  let shown = inPage !== null;
  const request = deps.catalog.home();
  let arrived = false;
  request.then(() => (arrived = true), () => {});
  if (!shown) {
    const cached = await cacheRead(deps.bridge, "home", isCachedHome);
    if (cached && !arrived) {
      shown = true;
      to.cached(readCachedSections(cached));
    }
  }
  try {
    const sections = await request;
    to.fresh(sections);
    cacheWrite(deps.bridge, "home", sections);
  } catch (e) {
    if (!shown) to.failed(errorText(e));
  }
}

export const KNOWN_SECTION_VIEWS = new Set(["featured", "new", "popular", "western", "indian"]);
