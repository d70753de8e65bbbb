#!/usr/bin/env bash
# Builds what is missing and runs the door on the sample BBS in local mode, in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
MORVATH_BUILD_TESTS=OFF scripts/setup.sh morvath >/dev/null
cat <<'KEYS'
MORVATH demo: the sample BBS in local mode, you are both caller and sysop.
  any key at "Press [Any Key] To Continue"; Y/N/C/R at MORE (C runs to the end)
  F8 sends the caller back (ends the door)   F10 chat, Esc ends it   F5 shell
  Home / End / PgDn status pages             Up / Down add or take five minutes
The door ends by itself after the news; F8 leaves at any time.
Press Enter to start...
KEYS
[ -t 0 ] && { read -r _ || true; }
cd examples/demo-bbs
# The local logon lies apart from the door's files, as a BBS's drop file does.
exec ../../build/morvath --dropfile ../demo-logon/DOOR.SYS
