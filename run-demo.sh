#!/usr/bin/env bash
# Builds what is missing and runs the door on the sample BBS in local mode, in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
# MORVATH_DEMO_BINARY: a door already built (the tests' own), nothing built here.
binary=${MORVATH_DEMO_BINARY:-}
if [ -z "$binary" ]; then
    MORVATH_BUILD_TESTS=OFF scripts/setup.sh morvath >/dev/null
    binary=$PWD/build/morvath
fi
cat <<'KEYS'
MORVATH demo: the sample BBS in local mode, you are both caller and sysop.
  any key at "Press [Any Key] To Continue"; Y/N/C/R at MORE (C runs to the end)
  F8 sends the caller back (ends the door)   F10 chat, Esc ends it   F5 shell
  Home / End / PgDn status pages             Up / Down add or take five minutes
The door ends by itself after the news; F8 leaves at any time.
Press Enter to start...
KEYS
[ -t 0 ] && { read -r _ || true; }
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
cd examples/demo-bbs
# The local logon lies apart from the door's files, as a BBS's drop file does.
status=0
"$binary" --dropfile ../demo-logon/DOOR.SYS --screen-dump "$dump" || status=$?
# The door's screen goes with it; its last one (the goodbye) stays readable here.
if [ -s "$dump" ]; then
    # The dump's first 25 lines are the screen's rows; the end's blank ones are left out.
    head -n 25 "$dump" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
fi
echo "The door ended with status $status (0: back to the BBS). ./run-demo.sh runs it again."
exit "$status"
