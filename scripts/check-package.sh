#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-package/ and runs
# lintian on it; fails on any lintian error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-missing.sh cmake g++ ninja-build pkg-config libncurses-dev console-data lintian
# A tree of its own: the README's build-release may be another generator's.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C build-package >/dev/null
(cd build-package && rm -f morvath_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build-package/morvath_*.deb | head -1)
echo "lintian $deb:"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1
