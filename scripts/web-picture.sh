#!/usr/bin/env bash
# Makes docs/web.png and docs/web-phone.png: the web console at a desk's size
# with two nodes of the demo, and the same console on a phone with one node open,
# drawn by headless Chromium.
#   scripts/web-picture.sh [out-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs}")
scripts/setup.sh morvath morvath-web >/dev/null
work=$(mktemp -d)
chmod 700 "$work"
mkdir -m 700 "$work/run"
cleanup() {
    tmux -L morvath-webpic kill-server 2>/dev/null || true
    [ -n "${web:-}" ] && kill "$web" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for node in 1 2; do
    name=$([ "$node" = 1 ] && echo "JOHN SMITH" || echo "ZELDA QUIMBY")
    mkdir "$work/node$node"
    sed -e "1s/.*/COM1:\r/" -e "10s/.*/$name\r/" examples/demo-logon/DOOR.SYS > "$work/node$node/DOOR.SYS"
    tmux -L morvath-webpic -f /dev/null new-session -d -s "n$node" -x 80 -y 25 \
        "XDG_RUNTIME_DIR=$work/run TMPDIR=$work/run LANG=C.UTF-8 build/morvath --dir examples/demo-bbs \
         --dropfile $work/node$node/DOOR.SYS --node $node --line stdio --console none --no-syslog; sleep 60"
done
XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/run" build/morvath-web --web 127.0.0.1:0 > "$work/web.out" 2>&1 &
web=$!
for _ in $(seq 100); do grep -q 'is at ' "$work/web.out" && break; sleep 0.1; done
url=$(sed -n 's/.*is at \(http[^ ]*\).*/\1/p' "$work/web.out")
node build/node/drive.mjs pictures "$url" "$out" "ZELDA QUIMBY"
