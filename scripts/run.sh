#!/usr/bin/env bash
# Sets up the machine, builds the Standalone, starts the bundled demo catalog
# (when present) and runs Tallowmere.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TALLOWMERE_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" Tallowmere_Standalone
if [ -x "$ROOT/catalog/start-demo.sh" ]; then
    bash "$ROOT/catalog/start-demo.sh"
fi
exec "$BUILD/Tallowmere_artefacts/Release/Standalone/Tallowmere" "$@"
