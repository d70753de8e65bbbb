#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing,
# then configures and builds the tree in ./build (all of it, or the targets named).
#   scripts/setup.sh [ninja targets...]
set -euo pipefail
cd "$(dirname "$0")/.."

# The door needs only the first line; tests and benchmarks need the rest.
packages=(cmake g++ ninja-build pkg-config libncurses-dev console-data)
if [ "${MORVATH_BUILD_TESTS:-ON}" = ON ]; then
    packages+=(pkg-config libgtest-dev libvterm-dev tmux socat telnet locales asciinema chromium libfaketime nginx caddy dpkg-dev)
fi
scripts/install-missing.sh "${packages[@]}"

build_dir=${MORVATH_BUILD_DIR:-build}
# The demo builds the door alone; a tree configured with the tests keeps them.
testing=${MORVATH_BUILD_TESTS:-ON}
if [ "$testing" = OFF ] && grep -q '^BUILD_TESTING:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    testing=ON
fi
# MORVATH_CMAKE_ARGS: more settings for this tree (the sanitizer build, -Werror).
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING="$testing" \
    ${MORVATH_CMAKE_ARGS:-} >/dev/null
# The web console's browser test drives Debian's Chromium with puppeteer-core from npm
# (Node.js and npm are the machine's own).
if [ "$testing" = ON ] && ! command -v npm >/dev/null; then
    echo "setup: npm is missing: the web console's browser test needs Node.js and npm" >&2
    exit 1
fi
if [ "$testing" = ON ] && [ ! -d "$build_dir/node/node_modules/puppeteer-core" ]; then
    echo "Installing puppeteer-core for the browser test in $build_dir/node ..." >&2
    mkdir -p "$build_dir/node"
    (cd "$build_dir/node" && npm install --no-audit --no-fund --silent puppeteer-core@26 >/dev/null)
fi
echo "Building ${*:-everything} in $build_dir ..." >&2
ninja -C "$build_dir" "$@"
