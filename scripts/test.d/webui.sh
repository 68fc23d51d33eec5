#!/usr/bin/env bash
# Front-end tests: type check, unit tests, the production build with its size
# budgets, and the browser tests of the built page in Debian's chromium.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../webui"
npm run --silent typecheck
npx vitest run
# The build of `npm run build` without its second type check.
npx vite build --logLevel warn
node scripts/report-size.mjs
npx vitest run --config vitest.browser.config.ts
cat dist-test/figures*.txt
