#!/usr/bin/env bash
# Fails when code below the host boundary includes a host header or a POSIX one:
# only src/platform/host/ knows Linux, and src/app/main.cpp wires it to the PC.
#   scripts/check-layers.sh [source dir]
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
forbidden='#include[[:space:]]*(<(unistd|fcntl|poll|termios|dirent|signal|pty|netdb|syslog|pthread|spawn)\.h>|<(sys|arpa|netinet)/|"platform/host/)'
bad=$(grep -rEln "$forbidden" "$src" --include='*.cpp' --include='*.h' |
      grep -vE '/platform/host/|/app/main\.cpp$' || true)
if [ -n "$bad" ]; then
    echo "check-layers: these files below the host boundary include host or POSIX headers:" >&2
    for f in $bad; do grep -EHn "$forbidden" "$f" >&2; done
    exit 1
fi

# The folders stand in layers, bottom up; a file includes only headers of its
# own folder and of folders below it, so the drawing has no cycles.
layers=(platform/machine platform/bios platform/dos platform platform/host
        session drivers console core startup viewer app)
rank() {
    local i
    for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}
status=0
while IFS= read -r file; do
    rel=${file#"$src"/}
    from=$(rank "$(dirname "$rel")")
    [ "$from" -ge 0 ] || { echo "check-layers: $rel is in no known layer" >&2; status=1; continue; }
    while IFS= read -r inc; do
        to=$(rank "$(dirname "$inc")")
        if [ "$to" -lt 0 ] || [ "$to" -gt "$from" ]; then
            echo "check-layers: $rel includes \"$inc\", which is not below it" >&2
            status=1
        fi
    done < <(sed -nE 's/^#include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find "$src" -name '*.h' -o -name '*.cpp' | sort)
exit $status
