#include "host/start/terminal_rescue.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace morvath {

namespace {

struct Kept {
    volatile sig_atomic_t used = 0;
    int fd = -1;
    termios modes{};
    char leave[96] = {};
    size_t leaveLength = 0;
};
Kept kept[8];  // written only outside signal handlers, read by them

}  // namespace

int keepTerminalModes(int fd, const termios& modes, const std::string& leave) {
    for (int i = 0; i < int(sizeof kept / sizeof kept[0]); ++i) {
        if (kept[i].used) continue;
        kept[i].fd = fd;
        kept[i].modes = modes;
        kept[i].leaveLength = std::min(leave.size(), sizeof kept[i].leave);
        std::memcpy(kept[i].leave, leave.data(), kept[i].leaveLength);
        kept[i].used = 1;  // last: a handler sees the slot whole or not at all
        return i;
    }
    return -1;
}

void forgetTerminalModes(int slot) {
    if (slot >= 0 && slot < int(sizeof kept / sizeof kept[0])) kept[slot].used = 0;
}

void restoreTerminalModes() {
    for (Kept& k : kept) {
        if (!k.used) continue;
        if (k.leaveLength) (void)!::write(k.fd, k.leave, k.leaveLength);
        tcsetattr(k.fd, TCSANOW, &k.modes);
    }
}

}  // namespace morvath
