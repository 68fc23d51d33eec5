#!/usr/bin/env bash
# Configures and builds Tallowmere into build/ (or $TALLOWMERE_BUILD_DIR).
# Usage: scripts/build.sh [ninja targets...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TALLOWMERE_BUILD_DIR:-$ROOT/build}"
# Paths relative to the checkout let a fresh clone reuse the compiler cache.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="${TALLOWMERE_BUILD_TYPE:-Release}" >/dev/null
if [ $# -gt 0 ]; then
    cmake --build "$BUILD" --target "$@"
else
    cmake --build "$BUILD"
fi
