#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in build-fuzz/ and runs each for
# the given seconds (default 30) from the seeds in fuzz/corpus/ and the tree's art
# and examples, printing libFuzzer's summary per target. A crash fails the run; its
# input is left in build-fuzz/crashes/.
#   ./run-fuzz.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
seconds=${1:-30}
shift || true

fuzzer=()
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || fuzzer=(libclang-rt-dev)
command -v clang++ >/dev/null || fuzzer+=(clang)
scripts/install-missing.sh cmake ninja-build pkg-config libncurses-dev "${fuzzer[@]}"

# With the shortcut check: every shortcut the machine takes is answered by the model too.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DMORVATH_FUZZ=ON -DMORVATH_CHECK_SHORTCUTS=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz >/dev/null

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(dropfile cnf command_line ansi telnet dos_paths door control web_checks web_protocol)
mkdir -p build-fuzz/crashes
failed=0
for t in "${targets[@]}"; do
    corpus=$root/build-fuzz/corpus/$t
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$t" ] && cp -n fuzz/corpus/$t/* "$corpus"/ 2>/dev/null || true
    case $t in
        ansi) cp -n tests/fixtures/ansi/*.ans tests/fixtures/ansi/*.ANS examples/demo-bbs/MORVATH.ANS "$corpus"/ 2>/dev/null || true ;;
        dropfile) cp -n examples/demo-logon/DOOR.SYS "$corpus"/ 2>/dev/null || true ;;
    esac
    echo "== ${t}_fuzz (${seconds}s)"
    if build-fuzz/fuzz/${t}_fuzz "$corpus" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$root/build-fuzz/crashes/${t}-" > build-fuzz/$t.log 2>&1; then
        grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" build-fuzz/$t.log || tail -3 build-fuzz/$t.log
    else
        failed=1
        grep -E "ERROR|SUMMARY|Test unit written" build-fuzz/$t.log || tail -20 build-fuzz/$t.log
        echo "!! ${t}_fuzz found a fault (log: build-fuzz/$t.log)"
    fi
done
exit $failed
