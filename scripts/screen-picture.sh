#!/usr/bin/env bash
# Makes docs/screen.png: the demo in an 80x25 tmux pane at its first prompt,
# drawn by headless Chromium from tmux's coloured capture.
#   scripts/screen-picture.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screen.png}")
scripts/install-missing.sh tmux chromium fonts-dejavu-core
MORVATH_BUILD_TESTS=OFF scripts/setup.sh morvath >/dev/null
work=$(mktemp -d)
trap 'tmux -L morvath-picture kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
tmux -L morvath-picture -f /dev/null new-session -d -s p -x 80 -y 25 \
    "cd examples/demo-bbs && LANG=C.UTF-8 ../../build/morvath --dropfile ../demo-logon/DOOR.SYS; sleep 60"
for _ in $(seq 100); do
    tmux -L morvath-picture capture-pane -p -t p | grep -q 'Press \[Any Key\]' && break
    sleep 0.1
done
tmux -L morvath-picture capture-pane -p -e -t p > "$work/screen.ansi"
python3 scripts/ansi-to-html.py < "$work/screen.ansi" > "$work/screen.html"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=800,500 \
    --screenshot="$out" "file://$work/screen.html" 2>/dev/null
echo "$out"
