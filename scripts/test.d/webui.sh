#!/usr/bin/env bash
# Front-end tests: type check and unit tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../webui"
npm run --silent typecheck
npx vitest run
