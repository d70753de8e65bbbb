#!/bin/sh
# Talisman passes the node number; it writes each node's drop files to temp/<node>/.
exec /usr/local/bin/morvath --dir /opt/bbs/doors/morvath --dropfile "/bbs/temp/$1" --line stdio
