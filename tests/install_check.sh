#!/bin/sh
# The install as a sysop runs it, into a prefix of its own: the user unit for the
# web console runs the program that install put there.
#   install_check.sh BUILD_DIR
set -eu
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
cmake --install "$1" --prefix "$dest/opt" >/dev/null
unit=$dest/opt/share/doc/morvath/morvath-web.service
exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
if [ "$exe" != "$dest/opt/bin/morvath" ] || [ ! -x "$exe" ]; then
    echo "the unit runs $exe, the install put morvath at $dest/opt/bin/morvath" >&2
    exit 1
fi
grep -q '^ExecStartPre=/bin/chmod 0700 %h/morvath-records$' "$unit" || { echo "the records are not kept private" >&2; exit 1; }
echo "the unit runs $exe"
