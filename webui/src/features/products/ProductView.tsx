// A product page: hero, update note, download buttons, video, screenshots and text tabs.
import { useEffect, useState } from "preact/hooks";
import type { ProductDetails, ProductFile } from "../../catalog/records";
import { errorText, logFailed } from "../../lib/values";
import { useMain } from "../../shared/main";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { Spinner } from "../../shared/ui/Spinner";
import { ProductThumb } from "./ProductCard";
import { DOWNLOAD_FAILED, downloadToast, fileDetail, fileLabel, hasUpdate, orderFiles, platformNames, TEXT_TABS, userPlatform } from "./productRules";
import "./products.css";

export function ProductView() {
  const { model } = useMain();
  const view = model.view.value;
  if (view.kind !== "product") return null;
  return <ProductPage key={view.productId} productId={view.productId} />;
}

function ProductPage({ productId }: { productId: number }) {
  const { catalog } = useMain();
  const [product, setProduct] = useState<ProductDetails | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    setFailed(null);
    catalog.product(productId).then(
      (p) => current && setProduct(p),
      (e) => current && setFailed(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [productId, attempt]);
  if (!product) {
    if (failed) return <ErrorRetry message={failed} onRetry={() => setAttempt(attempt + 1)} />;
    return (
      <div class="centre">
        <Spinner />
      </div>
    );
  }
  return <ProductContent product={product} />;
}

function ProductContent({ product }: { product: ProductDetails }) {
  const { store, bridge, platformText } = useMain();
  const recorded = store.slices.products.value[String(product.id)];
  const update = hasUpdate(product, store.slices.products.value);
  const facts = [
    product.version ? `Version ${product.version}` : "",
    platformNames(product.platforms, " · "),
    product.formats.join(", "),
    product.downloadCount > 0 ? `${product.downloadCount.toLocaleString("en-US")} downloads` : "",
  ].filter(Boolean);
  const openVideo = () => bridge.openUrl(product.videoUrl).catch((e) => logFailed("openUrl", e));
  return (
    <section class="view product-page">
      <header class="product-hero">
        <ProductThumb product={product} size={168} />
        <div>
          <div class="eyebrow">{product.category || "Product"}</div>
          <h1>{product.name}</h1>
          {product.shortDescription && <p>{product.shortDescription}</p>}
          <p class="facts muted">
            {facts.map((f) => (
              <span key={f}>{f}</span>
            ))}
          </p>
        </div>
      </header>
      {update && <p class="notice">{`A new version (${product.version}) is out. You have ${recorded}.`}</p>}
      <DownloadButtons product={product} platform={userPlatform(platformText)} />
      {product.videoUrl && (
        <button class="secondary" onClick={openVideo}>
          ▶ Watch the video
        </button>
      )}
      {product.screenshotCount > 0 && <Screenshots product={product} />}
      <TextTabs product={product} />
    </section>
  );
}

function DownloadButtons({ product, platform }: { product: ProductDetails; platform: ReturnType<typeof userPlatform> }) {
  const { model, catalog, bridge, store } = useMain();
  const [starting, setStarting] = useState<number | null>(null);
  if (product.files.length === 0) return <p class="muted">No download yet.</p>;
  const download = async (file: ProductFile) => {
    setStarting(file.id);
    try {
      const link = await catalog.productDownload(product.id, file.id);
      if (!(await bridge.openUrl(link.url))) throw new Error(DOWNLOAD_FAILED);
      store.markProductDownloaded(product.id, link.version);
      model.showToast(downloadToast(file));
    } catch (e) {
      model.showError(e);
    } finally {
      setStarting(null);
    }
  };
  return (
    <div class="download-buttons">
      {orderFiles(product.files, platform).map((f) => (
        <button
          key={f.id}
          class={f.platform === platform || f.platform === "any" ? "download primary" : "download secondary"}
          disabled={starting !== null}
          onClick={() => void download(f)}
        >
          <span>{starting === f.id ? "Starting…" : `⬇ ${fileLabel(f)}`}</span>
          <small>{fileDetail(f)}</small>
        </button>
      ))}
    </div>
  );
}

function Screenshots({ product }: { product: ProductDetails }) {
  const { catalog } = useMain();
  const [enlarged, setEnlarged] = useState<number | null>(null);
  const shots = Array.from({ length: product.screenshotCount }, (_, i) => i);
  return (
    <div class="screenshots">
      <h2>Screenshots</h2>
      <div class="shot-row">
        {shots.map((i) => (
          <button key={i} class="shot" aria-label={`Screenshot ${i + 1}`} onClick={() => setEnlarged(i)}>
            <img src={catalog.productShotUrl(product.id, i)} alt={`Screenshot ${i + 1}`} loading="lazy" draggable={false} />
          </button>
        ))}
      </div>
      {enlarged !== null && (
        <button class="shot-enlarged" aria-label="Close screenshot" onClick={() => setEnlarged(null)}>
          <img src={catalog.productShotUrl(product.id, enlarged)} alt={`Screenshot ${enlarged + 1}`} draggable={false} />
        </button>
      )}
    </div>
  );
}

function TextTabs({ product }: { product: ProductDetails }) {
  const tabs = TEXT_TABS.filter(([field]) => product[field].trim() !== "");
  const [chosen, setChosen] = useState(0);
  if (tabs.length === 0) return null;
  const [field] = tabs[Math.min(chosen, tabs.length - 1)];
  return (
    <div class="text-tabs">
      <div class="tab-row" role="tablist">
        {tabs.map(([f, label], i) => (
          <button role="tab" key={f} aria-selected={f === field} class={f === field ? "tab on" : "tab"} onClick={() => setChosen(i)}>
            {label}
          </button>
        ))}
      </div>
      <div class="text-body" role="tabpanel">
        {product[field]}
      </div>
    </div>
  );
}
