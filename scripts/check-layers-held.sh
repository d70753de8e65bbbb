#!/usr/bin/env bash
# Shows that the layers hold: the PC's and the door's libraries link nothing but
# the runtime on cmake/door-symbols.txt, their files keep the text rules
# (scripts/check-layers.sh), and src/core/keys.cpp, compiled with the build's own
# command, builds as it stands and is refused with each way a door file could
# reach the host put into it: by the compiler, by the text rules, or by what its
# object would link.
#   scripts/check-layers-held.sh BUILD_DIR NM LIBRARY...   (the PC's and the door's libraries)
set -euo pipefail
build=$1
nm=$2
shift 2
libraries=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/src
allow=$root/cmake/door-symbols.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
if ! "$root/scripts/check-door-symbols.py" "$nm" "$allow" "${libraries[@]}"; then
    echo "check-layers-held: the libraries above link what the door may not" >&2
    status=1
fi
"$root/scripts/check-layers.sh" "$src" || status=1

# The command the build compiles keys.cpp with, aimed at a copy of it.
command=$(python3 - "$build/compile_commands.json" "$src/core/keys.cpp" "$work/keys.cpp" <<'PY'
import json, shlex, sys
db, file, copy = sys.argv[1:]
for entry in json.load(open(db)):
    if entry["file"] == file:
        args = shlex.split(entry["command"])
        out = args.index("-o")
        args[out + 1] = copy + ".o"
        args = [copy if a == file else a for a in args]
        print("cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(args))
        break
else:
    sys.exit("no compile command for " + file)
PY
)

# held LINES: keys.cpp with LINES (" ;; " between lines) put at its top is
# refused; the reason is in $work/out.
held() {
    { printf '%s\n' "${1// ;; /$'\n'}"; cat "$src/core/keys.cpp"; } > "$work/keys.cpp"
    "$root/scripts/check-layers.sh" --door "$work/keys.cpp" > "$work/out" 2>&1 && return 1
    return 0
}
# Compiled as the build compiles a door file: through scripts/door-compile.sh,
# which holds the headers the compiler read to what core/ may see.
sees=$(cat "$build/layers/morvath_core.sees")
compiled_and_linked() {
    bash -c "cd $(printf '%q' "$build") && $(printf '%q ' "$root/scripts/door-compile.sh" "$root" "$build" "$sees" --) ${command#cd * && } -MD -MF $work/keys.d" \
        > "$work/out" 2>&1 || return 1
    "$root/scripts/check-door-symbols.py" "$nm" "$allow" "${libraries[@]}" -- "$work/keys.cpp.o" > "$work/out" 2>&1
}
refused() {  # refused LINES: true when the text rules, the compiler or the link check refuse them
    held "$1" && return 0
    ! compiled_and_linked
}

{ printf '// untouched\n'; cat "$src/core/keys.cpp"; } > "$work/keys.cpp"
if ! compiled_and_linked; then
    echo "check-layers-held: keys.cpp does not build as it stands ($command):" >&2
    cat "$work/out" >&2
    exit 1
fi
while IFS= read -r line; do
    if refused "$line"; then
        echo "refused: $line ($(grep -m1 -oE 'error: .*|door code reaches .*|check-layers: .*|layers: .*' "$work/out"))"
    else
        echo "check-layers-held: builds and links, but must not: $line" >&2
        status=1
    fi
done <<'CASES'
#include <unistd.h>
# include "host/pc/host_pc.h"
#include <csignal>
#include <sys/socket.h>
#include <filesystem>
#include "viewer/showfile.h"
int reachesTheHost() { return ::chdir("/"); }
const char* readsTheEnvironment() { return std::getenv("HOME"); }
int closes() { return ::close(3); }
long reads(void* b) { return ::read(0, b, 1); }
long writes() { return ::write(1, "x", 1); }
long calls() { return ::syscall(39); }
extern "C" long syscall(long, ...); ;; long callsByHand() { return syscall(39); }
extern "C" int goThere(const char*) __asm__("chdir"); ;; int goes() { return goThere("/"); }
int forks() { return __builtin_fork(); }
int execs() { return __builtin_execv("/bin/sh", nullptr); }
long traps(long r) { asm volatile("" : "+r"(r)); return r; }
#include <core/../host/start/session_log.h>
#define HOST_HEADER "host/start/session_log.h" ;; #include HOST_HEADER
#include "/usr/include/unistd.h"
#define MORVATH_DOOR_PRELUDE 1 ;; #include <unistd.h>
#include_next <cstdio>
int prints() { return std::printf("x"); }
int removes() { return std::remove("x"); }
int renames() { return std::rename("x", "y"); }
#include <iostream>
#include <mutex>
void locks() { static std::mutex m; m.lock(); }
#include <random>
long now() { return long(std::time(nullptr)); }
long ticks() { return long(std::chrono::steady_clock::now().time_since_epoch().count()); }
long wall() { return long(std::chrono::system_clock::now().time_since_epoch().count()); }
void* runs(void*) { return nullptr; } ;; int threads() { pthread_t t; return pthread_create(&t, nullptr, runs, nullptr); }
extern "C" char** environ; ;; char** environment() { return environ; }
namespace morvath { void openLine(); } ;; void reachesAHostPart() { morvath::openLine(); }
#import <core/../host/start/session_log.h>
#inc\ ;; lude <core/../host/start/session_log.h>
%:include <core/../host/start/session_log.h>
#/**/include <core/../host/start/session_log.h>
#include <core/../news/news_door.h>
void* opens() { return std::fopen("x", "r"); }
CASES
exit $status
