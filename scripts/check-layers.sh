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
