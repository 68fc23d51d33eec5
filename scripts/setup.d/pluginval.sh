#!/usr/bin/env bash
# Builds the plug-in validator (tests/tools/pluginval) against the project's JUCE into
# build-deps/, once per validator version and set of JUCE patches (a fix to JUCE's event
# loop or wrappers reaches the validator's own hosting code too); the test command loads
# our plug-ins with it the way hosts do.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SRC="$ROOT/tests/tools/pluginval"
OUT="$ROOT/build-deps/pluginval"
version="$(cat "$SRC/VERSION") juce-patches:$(cat "$ROOT"/scripts/juce-patches/*.patch | sha256sum | cut -c1-16)"
if [ -x "$OUT/bin/pluginval" ] && [ "$(cat "$OUT/bin/VERSION" 2>/dev/null)" = "$version" ]; then
    echo "setup(pluginval): $version present"; exit 0
fi
echo "setup(pluginval): building $version (a few minutes cold)"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true
binary="$(bash "$SRC/build.sh" "$ROOT/build-deps/juce-8.0.6" "$OUT/build" | tail -1)"
mkdir -p "$OUT/bin"
cp "$binary" "$OUT/bin/pluginval"
echo "$version" > "$OUT/bin/VERSION"
echo "setup(pluginval): ready: $OUT/bin/pluginval"
