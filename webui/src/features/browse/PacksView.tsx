// The "packs" view: the home page, or pack search results while there is search text.
import { useEffect, useState } from "preact/hooks";
import { isPackUpdated, type HomeSection, type Pack } from "../../catalog/records";
import { logFailed } from "../../lib/values";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { shortCounts } from "../../shared/ui/format";
import { RowScroller } from "../../shared/ui/RowScroller";
import { Spinner } from "../../shared/ui/Spinner";
import { useBrowse } from "./browseData";
import { loadHome, KNOWN_SECTION_VIEWS } from "./homeSections";
import { coverOf, UpdatedBadge } from "./PackCard";
import { PackGrid } from "./PackGrid";
import { ViewHeader } from "./ViewHeader";

export function PacksView() {
  const { model } = useMain();
  const q = model.catalogQuery.value;
  if (q === "") return <Home />;
  return (
    <section class="view">
      <ViewHeader title="Search packs" subtitle={`Results for “${q}”`} />
      <PackGrid query={{ q }} emptyText="No packs match your search." />
    </section>
  );
}

/** The home page; the main window keeps it drawn while hidden, and it refreshes each time it is shown again. */
export function Home({ active = true }: { active?: boolean }) {
  const { model, catalog, bridge } = useMain();
  const browse = useBrowse();
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const sections = browse.home.value;

  useEffect(() => {
    if (!active) return;
    setFailed(null);
    void loadHome({ bridge, catalog }, browse.home.peek(), {
      cached: (s) => (browse.home.value = s),
      fresh: (s) => {
        model.rememberPacks(s.flatMap((x) => x.packs));
        // An unchanged answer leaves the drawn page alone.
        if (JSON.stringify(s) !== JSON.stringify(browse.home.peek())) browse.home.value = s;
      },
      failed: setFailed,
    });
  }, [attempt, active]);

  if (sections === null) {
    if (failed) return <ErrorRetry message={failed} onRetry={() => setAttempt(attempt + 1)} />;
    return (
      <div class="centre">
        <Spinner label="Loading packs" />
      </div>
    );
  }
  if (sections.length === 0) return <p class="empty-state">No packs have been published yet.</p>;
  return (
    <div class="view home">
      {groupBanners(sections).map((group) =>
        Array.isArray(group) ? (
          <div class="banner-row" key={group[0].id}>
            {group.map((s) => (
              <Banner key={s.id} section={s} />
            ))}
          </div>
        ) : (
          <HomeRow key={group.id} section={group} />
        ),
      )}
    </div>
  );
}

/** Banners that follow each other share one row, so they do not fill the first screen. */
function groupBanners(sections: HomeSection[]): (HomeSection | HomeSection[])[] {
  const out: (HomeSection | HomeSection[])[] = [];
  for (const s of sections) {
    const last = out.at(-1);
    if (s.kind !== "banner") out.push(s);
    else if (Array.isArray(last) && last.length < 3) last.push(s);
    else out.push([s]);
  }
  return out;
}

function Banner({ section }: { section: HomeSection }) {
  const { model, bridge } = useMain();
  const open = () => {
    if (section.linkPack !== null) model.openPack(section.linkPack);
    else if (section.linkUrl) bridge.openUrl(section.linkUrl).catch((e) => logFailed("openUrl", e));
  };
  return (
    <button class="home-banner home-section" disabled={section.linkPack === null && !section.linkUrl} onClick={open} data-section={section.id}>
      {section.image && <img src={section.image} alt="" draggable={false} />}
      <span class="banner-text">
        <strong>{section.title}</strong>
        {section.subtitle && <span>{section.subtitle}</span>}
      </span>
    </button>
  );
}

function HomeRow({ section }: { section: HomeSection }) {
  const { model } = useMain();
  const known = KNOWN_SECTION_VIEWS.has(section.id);
  const Card = section.id === "featured" ? FeaturedCard : section.id === "western" || section.id === "indian" ? Tile : SquareCard;
  return (
    <section class="home-section" data-section={section.id} aria-label={section.title}>
      <div class="section-head">
        <div>
          <h2>{section.title}</h2>
          {section.subtitle && <p class="muted">{section.subtitle}</p>}
        </div>
        {known && (
          <button class="link" onClick={() => model.open({ kind: "section", id: section.id })}>
            View all
          </button>
        )}
      </div>
      {section.id === "popular" ? (
        <RowScroller class="popular-rows">
          {section.packs.map((p, i) => (
            <PopularRow key={p.id} pack={p} rank={i + 1} />
          ))}
        </RowScroller>
      ) : (
        <RowScroller>
          {section.packs.map((p) => (
            <Card key={p.id} pack={p} />
          ))}
        </RowScroller>
      )}
    </section>
  );
}

const genreAndCounts = (p: Pack) => [p.genre, shortCounts(p)].filter(Boolean).join(" · ");

function FeaturedCard({ pack }: { pack: Pack }) {
  const { model, catalog } = useMain();
  return (
    <button class="featured-card" onClick={() => model.openPack(pack.id)} data-pack={pack.id}>
      <Cover url={coverOf(catalog, pack)} name={pack.name} size={176} />
      <span class="featured-text">
        <span class="eyebrow">{pack.genre ? `Featured · ${pack.genre}` : "Featured"}</span>
        <strong class="card-name">{pack.name}</strong>
        {pack.description && <span class="featured-description muted">{pack.description}</span>}
        <span class="muted">{shortCounts(pack)}</span>
        <span class="listen">Listen now</span>
      </span>
    </button>
  );
}

function PopularRow({ pack, rank }: { pack: Pack; rank: number }) {
  const { model, catalog } = useMain();
  return (
    <button class="popular-row" onClick={() => model.openPack(pack.id)} data-pack={pack.id}>
      <span class="rank">{rank}</span>
      <Cover url={coverOf(catalog, pack)} name={pack.name} size={52} />
      <span class="popular-text">
        <strong class="card-name">{pack.name}</strong>
        <span class="muted">{genreAndCounts(pack)}</span>
      </span>
    </button>
  );
}

function Tile({ pack }: { pack: Pack }) {
  const { model, catalog } = useMain();
  return (
    <button class="tile" onClick={() => model.openPack(pack.id)} data-pack={pack.id}>
      <Cover url={coverOf(catalog, pack)} name={pack.name} size={196} />
      <span class="tile-text">
        <strong>{pack.name}</strong>
        <span>{pack.genre || shortCounts(pack)}</span>
      </span>
    </button>
  );
}

function SquareCard({ pack }: { pack: Pack }) {
  const { model, catalog, now } = useMain();
  return (
    <button class="pack-card" style={{ width: "164px" }} onClick={() => model.openPack(pack.id)} data-pack={pack.id}>
      <span class="cover-wrap">
        <Cover url={coverOf(catalog, pack)} name={pack.name} size={164} />
        {isPackUpdated(pack, now()) && <UpdatedBadge />}
      </span>
      <span class="card-name">{pack.name}</span>
      <span class="card-facts muted">{genreAndCounts(pack)}</span>
    </button>
  );
}
