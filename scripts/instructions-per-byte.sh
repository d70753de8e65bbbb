#!/usr/bin/env bash
# Instructions the door's bulletin path spends on a byte, by callgrind: the count
# for a 1 MiB bulletin minus the count for a 64 KiB one, over the bytes between,
# so the start and the end of a run drop out.
#   scripts/instructions-per-byte.sh [build dir]   (default build)
set -euo pipefail
build=${1:-build}
bench=$build/bench/bulletin_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # count MIB CASE: the instructions of one door-only run
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" "$1" 1 "$2" door > /dev/null 2> "$work/log"
    sed -nE 's/.*Collected : ([0-9]+).*/\1/p' "$work/log"
}
for case in block real; do
    big=$(count 1 "$case")
    small=$(count 0.0625 "$case")
    echo "$case art: $(( (big - small) / (1048576 - 65536) )) instructions a byte"
done
