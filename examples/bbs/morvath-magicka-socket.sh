#!/bin/sh
# Magicka (stdio = false) calls this as: morvath-magicka-socket.sh NODE SOCKET.
# The node directory's door32.sys names the socket: the door takes it as telnet.
exec /usr/local/bin/morvath --dir /opt/bbs/doors/morvath --dropfile "/bbs/magicka/node$1" --sysop "Your Name"
