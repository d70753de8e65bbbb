#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-release/ and runs
# lintian on it; fails on any lintian error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-missing.sh cmake g++ ninja-build pkg-config libncurses-dev lintian
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C build-release >/dev/null
(cd build-release && cpack -G DEB >/dev/null)
deb=$(ls build-release/morvath_*.deb | head -1)
echo "lintian $deb:"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1
