#!/usr/bin/env bash
# The compiler holds the layers (each folder's target sees only the views of the
# folders below it, and the door's files cannot reach the host); this is the one
# way round that by text: a quoted include that climbs with "..", which the
# compiler would look for beside the file itself.
#   scripts/check-layers.sh [source dir]
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
bad=$(grep -rEn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?\.\./' "$src" --include='*.cpp' --include='*.h' || true)
if [ -n "$bad" ]; then
    echo "check-layers: an include climbs out of its folder; name the header from src/ instead:" >&2
    echo "$bad" >&2
    exit 1
fi
