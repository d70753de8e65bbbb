// What an inherited descriptor is, for deciding how a caller reaches the door.
#pragma once
#include "settings/settings.h"

namespace morvath {

DescriptorKind descriptorKind(int fd);
// Both descriptors open on the same file, socket, pipe or terminal.
bool sameOpenObject(int a, int b);
// fd is the process's controlling terminal (/dev/tty).
bool isControllingTerminal(int fd);
// The controlling terminal can be opened.
bool controllingTerminalOpens();

// The same answers for the start.
class PosixDescriptors : public HostDescriptors {
public:
    DescriptorKind kind(int fd) override { return descriptorKind(fd); }
    bool sameObject(int a, int b) override { return sameOpenObject(a, b); }
    bool controllingTerminal(int fd) override { return isControllingTerminal(fd); }
};

}  // namespace morvath
