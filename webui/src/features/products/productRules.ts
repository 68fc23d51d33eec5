// Rules of the products area: the user's platform, update checks, the order and
// wording of download buttons, and the section filters.
import type { Platform, Product, ProductFile } from "../../catalog/records";
import { nameColour, productSize } from "../../shared/ui/format";

export const PLATFORM_NAMES: Record<Platform | "any", string> = { windows: "Windows", mac: "Mac", linux: "Linux", any: "All platforms" };

export function userPlatform(platformAndAgent: string): Platform {
  const text = platformAndAgent.toLowerCase();
  if (text.includes("mac")) return "mac";
  if (text.includes("linux") && !text.includes("android")) return "linux";
  return "windows";
}

export const hasUpdate = (product: Pick<Product, "id" | "version">, versions: Readonly<Record<string, string>>): boolean => {
  const recorded = versions[String(product.id)];
  return recorded !== undefined && product.version !== "" && recorded !== product.version;
};

/** The files the plug-in offers, the user's platform first, otherwise in the received order.
 *  Torrent (magnet) links are not opened from inside a host, so they are not offered. */
export const orderFiles = (files: readonly ProductFile[], platform: Platform): ProductFile[] => {
  const offered = files.filter((f) => f.kind !== "magnet");
  return [...offered.filter((f) => f.platform === platform), ...offered.filter((f) => f.platform !== platform)];
};

export const fileLabel = (file: ProductFile): string => (file.platform === "any" ? "Download" : PLATFORM_NAMES[file.platform]);

export function fileDetail(file: ProductFile): string {
  let detail: string;
  if (file.kind === "magnet") detail = "Magnet link";
  else if (file.kind === "link") detail = "Download link";
  else {
    const dot = file.fileName.lastIndexOf(".");
    const extension = dot > 0 ? file.fileName.slice(dot + 1).toUpperCase() : "";
    detail = [extension, productSize(file.size)].filter(Boolean).join(" · ");
  }
  return file.label ? `${file.label} — ${detail}` : detail;
}

export function passesFilters(product: Product, platform: Platform | null, search: string): boolean {
  if (platform && !product.platforms.includes(platform)) return false;
  const wanted = search.trim().toLowerCase();
  if (!wanted) return true;
  return `${product.name} ${product.shortDescription} ${product.category} ${product.tags.join(" ")}`.toLowerCase().includes(wanted);
}

/** The product's own colour when it is a plain hex colour, else the name's. */
export const productColour = (product: Pick<Product, "color" | "name">): string =>
  /^#[0-9a-fA-F]{6}$/.test(product.color) ? product.color : nameColour(product.name);

export const platformNames = (platforms: readonly Platform[], joiner: string) => platforms.map((p) => PLATFORM_NAMES[p]).join(joiner);

export const TEXT_TABS = [
  ["description", "About"],
  ["installGuide", "Installation"],
  ["quickGuide", "Quick start"],
  ["changelog", "Changelog"],
  ["requirements", "Requirements"],
] as const;

export const DOWNLOAD_FAILED = "Could not open the download. Please try again.";
export const downloadToast = (file: ProductFile) => (file.kind === "magnet" ? "Opening in your torrent app…" : "The download started in your browser");
