// What an inherited descriptor is, for deciding how a caller reaches the door.
#pragma once

namespace morvath {

enum class DescriptorKind { Closed, Socket, Tty, Pipe, Other };

DescriptorKind descriptorKind(int fd);
// Both descriptors open on the same file, socket, pipe or terminal.
bool sameOpenObject(int a, int b);
// fd is the process's controlling terminal (/dev/tty).
bool isControllingTerminal(int fd);
// The controlling terminal can be opened.
bool controllingTerminalOpens();

}  // namespace morvath
