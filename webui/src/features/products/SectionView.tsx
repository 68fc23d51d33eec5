// A products section: featured, new and popular rows, and a filtered grid of all products.
import { useEffect, useState } from "preact/hooks";
import type { Platform, Product } from "../../catalog/records";
import type { Catalog } from "../../catalog/client";
import { errorText } from "../../lib/values";
import { useMain } from "../../shared/main";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { count } from "../../shared/ui/format";
import { RowScroller } from "../../shared/ui/RowScroller";
import { Spinner } from "../../shared/ui/Spinner";
import { ProductCard, ProductThumb, sectionOf } from "./ProductCard";
import { passesFilters, platformNames } from "./productRules";
import "./products.css";

type Section = Awaited<ReturnType<Catalog["section"]>>;

const SECTION_ICONS: Record<string, string> = {
  box: "📦", app: "🖥", chat: "💬", tool: "🛠", plugin: "🎛", book: "📘", video: "🎬", star: "⭐", gift: "🎁", download: "⬇",
};

export function SectionView() {
  const { model } = useMain();
  const view = model.view.value;
  if (view.kind !== "store") return null;
  return <SectionPage key={view.sectionId} sectionId={view.sectionId} />;
}

function SectionPage({ sectionId }: { sectionId: number }) {
  const { model, catalog } = useMain();
  const [section, setSection] = useState<Section | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [platform, setPlatform] = useState<Platform | null>(null);
  useEffect(() => {
    let current = true;
    setFailed(null);
    catalog.section(sectionId).then(
      (s) => current && setSection(s),
      (e) => current && setFailed(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [sectionId, attempt]);

  if (!section) {
    if (failed) return <ErrorRetry message={failed} onRetry={() => setAttempt(attempt + 1)} />;
    return (
      <div class="centre">
        <Spinner />
      </div>
    );
  }
  const search = model.query.value;
  const plain = platform === null && search.trim() === "";
  const shown = section.products.filter((p) => passesFilters(p, platform, search));
  const filtered = !plain;
  return (
    <section class="view products">
      <header class="view-header">
        <div>
          <h1>{`${SECTION_ICONS[section.icon] ?? "📦"} ${section.name}`}</h1>
          <p class="muted subtitle">{section.description || count(section.products.length, "product")}</p>
        </div>
        <div class="segmented" role="group" aria-label="Platform">
          {([null, "windows", "mac", "linux"] as const).map((p) => (
            <button key={String(p)} class={platform === p ? "on" : ""} aria-pressed={platform === p} onClick={() => setPlatform(p)}>
              {p === null ? "All" : p === "windows" ? "Windows" : p === "mac" ? "Mac" : "Linux"}
            </button>
          ))}
        </div>
      </header>
      {plain && section.featured.length > 0 && (
        <div class="product-row">
          <h2>Featured</h2>
          <RowScroller>
            {section.featured.map((p) => (
              <FeaturedProduct key={p.id} product={p} />
            ))}
          </RowScroller>
        </div>
      )}
      {plain && section.products.length > 4 && (
        <>
          <ProductRow title="New releases" products={section.newReleases} />
          <ProductRow title="Most popular" products={section.popular} />
        </>
      )}
      {section.products.length === 0 ? (
        <p class="empty-state">Nothing here yet. Check back soon.</p>
      ) : (
        <>
          <h2>{filtered ? count(shown.length, "product") : "All products"}</h2>
          {shown.length === 0 ? (
            <p class="empty-state">No products match.</p>
          ) : (
            <div class="pack-grid">
              {shown.map((p) => (
                <ProductCard key={p.id} product={p} />
              ))}
            </div>
          )}
        </>
      )}
    </section>
  );
}

function ProductRow({ title, products }: { title: string; products: Product[] }) {
  if (products.length === 0) return null;
  return (
    <div class="product-row">
      <h2>{title}</h2>
      <RowScroller>
        {products.map((p) => (
          <ProductCard key={p.id} product={p} />
        ))}
      </RowScroller>
    </div>
  );
}

function FeaturedProduct({ product }: { product: Product }) {
  const { model } = useMain();
  const facts = [product.version ? `Version ${product.version}` : "", platformNames(product.platforms, ", ")].filter(Boolean).join(" · ");
  const open = () => model.open({ kind: "product", productId: product.id, sectionId: sectionOf(product, model.view.peek()) });
  return (
    <button class="featured-card" onClick={open} data-product={product.id}>
      <ProductThumb product={product} size={176} />
      <span class="featured-text">
        <span class="eyebrow">{product.category ? `Featured · ${product.category}` : "Featured"}</span>
        <strong class="card-name">{product.name}</strong>
        {product.shortDescription && <span class="featured-description muted">{product.shortDescription}</span>}
        {facts && <span class="muted">{facts}</span>}
        <span class="listen">View</span>
      </span>
    </button>
  );
}
