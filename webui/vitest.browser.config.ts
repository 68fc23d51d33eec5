import { defineConfig } from "vitest/config";

// Browser tests: the built page in Debian's chromium, driven by playwright-core,
// against the bundled catalog service (see tests/browser/harness.ts).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    globalSetup: ["tests/browser/global-setup.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
