#!/usr/bin/env bash
# Shows that the compiler holds the layers: src/core/keys.cpp, compiled with the
# build's own command, builds as it stands and fails with each way a door file
# could reach the host put into it.
#   scripts/check-layers-held.sh BUILD_DIR
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)/src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

compiles() {  # compiles() LINE: keys.cpp with LINE put at its top
    { printf '%s\n' "$1"; cat "$src/core/keys.cpp"; } > "$work/keys.cpp"
    bash -c "$command" > "$work/out" 2>&1
}

status=0
if ! compiles "// untouched"; then
    echo "check-layers-held: keys.cpp does not build as it stands:" >&2
    cat "$work/out" >&2
    exit 1
fi
while IFS= read -r line; do
    if compiles "$line"; then
        echo "check-layers-held: builds, but must not: $line" >&2
        status=1
    else
        echo "refused: $line ($(grep -m1 -oE 'error: .*' "$work/out"))"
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
CASES
exit $status
