#!/usr/bin/env bash
# The compiler holds the layers (each folder's target sees only the views of the
# folders below it, and the door's files cannot reach the host), and the door's
# libraries link only the runtime on cmake/door-symbols.txt; these are the ways
# round the compiler by text:
#   every file: a quoted include that climbs with "..", which the compiler would
#     look for beside the file itself;
#   a door file (src/ outside host/ and app/): any include but <name> or "name"
#     (a macro's), a name that climbs with ".." (through a view's link) or starts
#     at "/", #include_next (past no_host/), the prelude's own macro, and asm.
#   scripts/check-layers.sh [source dir]     the tree
#   scripts/check-layers.sh --door FILE...   files held to the door's rules
set -euo pipefail

# The code of a file without its // comments, each line with its number.
code() { sed -E 's://.*$::' "$1" | grep -nE '.' || true; }

door_faults() {  # door_faults FILE: each line that breaks a door file's rules
    local f=$1
    code "$f" | grep -E '^[0-9]+:[[:space:]]*#[[:space:]]*include_next' | sed "s|^|$f:|;s|\$|   (#include_next)|" || true
    code "$f" | grep -E '^[0-9]+:[[:space:]]*#[[:space:]]*include([^_a-zA-Z0-9]|$)' |
        grep -vE '^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*(<[^<>]+>|"[^"]+")[[:space:]]*$' |
        sed "s|^|$f:|;s|\$|   (not <name> or \"name\")|" || true
    code "$f" | grep -E '^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](/|([^>"]*/)?\.\.([/>"]))' |
        sed "s|^|$f:|;s|\$|   (a name that climbs or starts at /)|" || true
    code "$f" | grep -E '(^|[^_a-zA-Z0-9])(MORVATH_DOOR_PRELUDE|asm|__asm|__asm__)([^_a-zA-Z0-9]|$)' |
        sed "s|^|$f:|;s|\$|   (the prelude's macro, or asm)|" || true
}

if [ "${1:-}" = --door ]; then
    shift
    bad=""
    for f in "$@"; do bad+=$(door_faults "$f"); done
    if [ -n "$bad" ]; then
        echo "check-layers: a door file goes round the compiler's layers:" >&2
        echo "$bad" >&2
        exit 1
    fi
    exit 0
fi

src=${1:-$(dirname "$0")/../src}
bad=$(grep -rEn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?\.\./' "$src" --include='*.cpp' --include='*.h' || true)
if [ -n "$bad" ]; then
    echo "check-layers: an include climbs out of its folder; name the header from src/ instead:" >&2
    echo "$bad" >&2
    exit 1
fi
mapfile -t doors < <(find "$src" \( -path "$src/host" -o -path "$src/app" \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)
exec "$0" --door "${doors[@]}"
