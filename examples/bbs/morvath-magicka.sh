#!/bin/sh
# Magicka (stdio = true) calls this as: morvath-magicka.sh NODE SOCKET.
# --line stdio: Magicka relays the caller on the pty and leaves the socket open too.
exec /usr/local/bin/morvath --dir /opt/bbs/doors/morvath --dropfile "/bbs/magicka/node$1" --line stdio --sysop "Your Name"
