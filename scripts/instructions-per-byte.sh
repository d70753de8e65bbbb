#!/usr/bin/env bash
# Instructions a byte, by callgrind: the count for a 1 MiB run minus the count for
# a 64 KiB one, over the bytes between, so the start and the end of a run drop out.
# For each case (the block art and the real art as the bulletin, the news text as
# the viewer shows it): the door's path to a socket caller with no console, and
# the floor (the same file read, parsed into cells and written to the socket
# without the PC: bulletin_bench's "floor").
#   scripts/instructions-per-byte.sh [build dir]   (default build)
set -euo pipefail
build=${1:-build}
bench=$build/bench/bulletin_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # count MIB CASE WHICH: the instructions of one run
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" "$1" 1 "$2" "$3" > /dev/null 2> "$work/log"
    sed -nE 's/.*Collected : ([0-9]+).*/\1/p' "$work/log"
}
perByte() { echo $(( ($(count 1 "$1" "$2") - $(count 0.0625 "$1" "$2")) / (1048576 - 65536) )); }
for case in block real news; do
    echo "$case: $(perByte "$case" door) instructions a byte (the floor: $(perByte "$case" floor))"
done
