#!/usr/bin/env bash
# Runs copies of built test executables at once, as a loaded machine would, and
# says how many failed (their output is kept in build/load/).
#   scripts/load-test.sh COPIES TEST [TEST ...]     e.g. scripts/load-test.sh 12 attach_test
set -uo pipefail
cd "$(dirname "$0")/.."
copies=$1
shift
out=$PWD/build/load
mkdir -p "$out"
for t in "$@"; do
    for i in $(seq 1 "$copies"); do
        (cd /tmp && "$OLDPWD/build/tests/$t" >"$out/$t.$i.log" 2>&1; echo $? >"$out/$t.$i.rc") &
    done
done
wait
status=0
for t in "$@"; do
    failed=0
    for i in $(seq 1 "$copies"); do
        [ "$(cat "$out/$t.$i.rc")" = 0 ] || { failed=$((failed + 1)); echo "  $out/$t.$i.log" >&2; }
    done
    echo "$t: $failed of $copies copies failed"
    [ "$failed" = 0 ] || status=1
done
exit $status
