import { useState } from "preact/hooks";
import type { Product } from "../../catalog/records";
import { useMain } from "../../shared/main";
import type { View } from "../../model/types";
import { hasUpdate, platformNames, productColour } from "./productRules";

export function ProductThumb({ product, size }: { product: Product; size: number }) {
  const { catalog } = useMain();
  const [failed, setFailed] = useState(false);
  const style = { width: `${size}px`, height: `${size}px` };
  if (product.hasThumb && !failed)
    return <img class="cover" src={catalog.productThumbUrl(product.id)} alt="" style={style} draggable={false} loading="lazy" onError={() => setFailed(true)} />;
  return (
    <div class="cover cover-initials" aria-hidden="true" style={{ ...style, background: `linear-gradient(135deg, ${productColour(product)}, #1c1430)`, fontSize: `${Math.max(10, 0.3 * size)}px` }}>
      {product.name.slice(0, 2).toUpperCase()}
    </div>
  );
}

/** The section a product page belongs to: the product's own, else the one it was opened from. */
export const sectionOf = (product: Product, view: View): number =>
  product.sectionId > 0 ? product.sectionId : "sectionId" in view ? view.sectionId : 1;

export function ProductCard({ product }: { product: Product }) {
  const { model, store } = useMain();
  const update = hasUpdate(product, store.slices.products.value);
  const facts = [product.version ? `v${product.version}` : "", platformNames(product.platforms, " · ")].filter(Boolean).join(" · ");
  return (
    <button class="pack-card product-card" style={{ width: "164px" }} data-product={product.id} onClick={() => model.open({ kind: "product", productId: product.id, sectionId: sectionOf(product, model.view.peek()) })}>
      <span class="cover-wrap">
        <ProductThumb product={product} size={164} />
        {update && <span class="badge-updated">Update available</span>}
      </span>
      <span class="card-name">{product.name}</span>
      <span class="card-facts muted">{facts}</span>
    </button>
  );
}
