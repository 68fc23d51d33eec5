#!/usr/bin/env bash
# Installs everything Tallowmere needs to build and test on Debian bookworm.
# Idempotent: a second run only checks what is already in place.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

say() { echo "setup: $*"; }

install_packages() {
    local wanted=() missing=()
    for list in scripts/deps/*.list; do
        while read -r pkg; do
            [[ -z "$pkg" || "$pkg" == \#* ]] && continue
            wanted+=("$pkg")
        done < "$list"
    done
    for pkg in "${wanted[@]}"; do
        # node/npm may come from outside Debian on a developer machine; keep those.
        if [[ "$pkg" == nodejs || "$pkg" == npm ]] && command -v "${pkg/nodejs/node}" >/dev/null; then continue; fi
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -eq 0 ]; then say "Debian packages present"; return; fi
    say "installing ${#missing[@]} Debian packages: ${missing[*]}"
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

fetch_juce() {
    local dest="build-deps/juce-8.0.6"
    if [ -f "$dest/CMakeLists.txt" ]; then say "JUCE 8.0.6 present"; return; fi
    say "fetching the JUCE 8.0.6 source package"
    local aptdir="$ROOT/build-deps/apt"
    mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial" "$aptdir/src"
    # The mirror comes from the system's own apt configuration.
    local uri
    uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [ -z "$uri" ]; then uri=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list); fi
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$aptdir/sources.list"
    local A=(-o Dir::Etc::sourcelist="$aptdir/sources.list" -o Dir::Etc::sourceparts=- \
             -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache="$aptdir/cache" -o APT::Sandbox::User=root)
    apt-get "${A[@]}" -qq update
    (cd "$aptdir/src" && apt-get "${A[@]}" -qq source --download-only juce=8.0.6+ds-2)
    echo "4126ec8066866a1ccbc9cdd2beac712fd51e55ac7f24d8fdc45077b187a358ef  $aptdir/src/juce_8.0.6+ds.orig.tar.xz" | sha256sum -c --quiet -
    rm -rf "$dest"
    dpkg-source --no-copy -x "$aptdir/src/juce_8.0.6+ds-2.dsc" "$dest" >/dev/null 2>&1
    test -f "$dest/CMakeLists.txt"
}

# Our fixes to JUCE live as patches beside the scripts; each is applied once
# (a patch that reverses cleanly is already in).
patch_juce() {
    local dest="build-deps/juce-8.0.6" p
    for p in scripts/juce-patches/*.patch; do
        [ -f "$p" ] || continue
        if patch -p1 -R -s -f --dry-run -d "$dest" <"$p" >/dev/null 2>&1; then continue; fi
        say "patching JUCE: $(basename "$p")"
        patch -p1 -s -f -d "$dest" <"$p"
    done
}

install_npm() {
    local dir="$1"
    [ -f "$dir/package-lock.json" ] || return 0
    if [ -d "$dir/node_modules" ] && [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
        say "npm packages of $dir present"; return
    fi
    say "installing npm packages of $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}

install_packages
fetch_juce
patch_juce
install_npm webui
# Other parts of the repository may bring set-up steps of their own.
for extra in scripts/setup.d/*.sh; do
    [ -f "$extra" ] && { say "running $extra"; bash "$extra"; }
done
say "done"
