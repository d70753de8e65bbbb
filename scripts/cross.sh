#!/usr/bin/env bash
# The door for a Raspberry Pi (or another ARM board running Debian), built on a
# PC: installs Debian's cross compiler, the :ARCH libraries and qemu-user,
# cross-builds the door and its tests in build-ARCH/ with cmake/toolchains/ARCH.cmake,
# runs the whole suite under qemu-user, and builds the Debian package for ARCH in
# build-ARCH-release/ (lintian: no error).
#   scripts/cross.sh arm64|armhf
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
case $arch in
    arm64) triplet=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
    armhf) triplet=arm-linux-gnueabihf; qemu=qemu-arm ;;
    *) echo "usage: scripts/cross.sh arm64|armhf" >&2; exit 64 ;;
esac
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "Adding the $arch architecture to dpkg ..." >&2
    $sudo dpkg --add-architecture "$arch"
    $sudo apt-get update -qq
fi
scripts/install-missing.sh "g++-$triplet" qemu-user "libncurses-dev:$arch" "libgtest-dev:$arch" "libstdc++6:$arch" lintian file
command -v "$qemu" >/dev/null || { echo "cross: $qemu is missing" >&2; exit 1; }

# The tests' own tools (tmux, socat, Chromium, puppeteer-core) are this machine's.
MORVATH_BUILD_DIR="build-$arch" MORVATH_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$arch.cmake ${MORVATH_CMAKE_ARGS:-}" \
    scripts/setup.sh
file "build-$arch/morvath" | grep -q "ELF .*ARM\|ELF .*aarch64" || { echo "cross: build-$arch/morvath is not an ARM program" >&2; exit 1; }
(cd "build-$arch" && ctest --output-on-failure -j"$(nproc)" ${MORVATH_CTEST_ARGS:-})

cmake -S . -B "build-$arch-release" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "build-$arch-release" >/dev/null
(cd "build-$arch-release" && rm -f morvath_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "build-$arch-release"/morvath_*_"$arch".deb)
echo "$deb: Architecture: $(dpkg-deb -f "$deb" Architecture)"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1
