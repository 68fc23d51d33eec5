import { defineConfig } from "vitest/config";
import type { Plugin } from "vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));

// Build settings: CMake passes its cache values through the environment; a plain
// `npm run build` falls back to the documented defaults in config/settings.json.
const defaults = JSON.parse(readFileSync(path.join(here, "../config/settings.json"), "utf8"));
const setting = (envName: string, key: string): string => process.env[envName] ?? defaults[key];

// The page-side bridge script ships with the JUCE modules; using that copy keeps
// the page and the native side of the bridge at the same version.
const juceDir = process.env.TALLOWMERE_JUCE_DIR ?? path.join(here, "../build-deps/juce-8.0.6");
const bridgeScript = path.join(juceDir, "modules/juce_gui_extra/native/javascript/index.js");

// The bridge script is evaluated only when the page finds the native side, but
// it is fetched alongside the page script so that the first native call does not
// wait for a second round trip. A module preload fetches and parses; it never runs.
function preloadBridge(): Plugin {
  return {
    name: "tallowmere-preload-bridge",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === "chunk" && c.facadeModuleId === bridgeScript);
        if (!chunk) return [];
        return [{ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `./${chunk.fileName}` }, injectTo: "head" }];
      },
    },
  };
}

export default defineConfig({
  plugins: [preloadBridge()],
  base: "./",
  define: {
    __CATALOG_URL__: JSON.stringify(setting("TALLOWMERE_CATALOG_URL", "catalogUrl")),
    __STORAGE_SUFFIX__: JSON.stringify(setting("TALLOWMERE_STORAGE_SUFFIX", "storageSuffix")),
    __APP_VERSION__: JSON.stringify(process.env.TALLOWMERE_VERSION ?? "0.4.0"),
  },
  resolve: { alias: { "juce-bridge": bridgeScript } },
  server: { fs: { allow: [here, juceDir] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2021",
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId === bridgeScript ? "assets/juce-bridge-[hash].js" : "assets/[name]-[hash].js",
      },
    },
  },
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    environment: "node",
  },
});
