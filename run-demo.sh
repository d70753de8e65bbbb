#!/usr/bin/env bash
# Builds what is missing and runs the door on the sample BBS in local mode, in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh morvath >/dev/null
cd examples/demo-bbs
exec ../../build/morvath
