// MORVATH: the program. The door takes no arguments; its own settings are
// MORVATH.CNF and DOOR.SYS, the machine's come from the environment. Arguments a
// BBS appends out of habit (node, drop-file path) are ignored without a word:
// standard error may well be the caller's line.
#include <cstdio>
#include <exception>
#include <memory>

#include "app/news_door.h"
#include "platform/host/host_pc.h"
#include "platform/host/settings.h"
#include "startup/door.h"

int main() {
    using namespace morvath;
    std::unique_ptr<HostPc> host;
    try {
        host = std::make_unique<HostPc>(readSettingsFromEnvironment(), kExitCarrierLost);
        int status;
        {
            Door door(host->pc());
            status = runNewsDoor(door);
        }
        // A door that could not start leaves its reason on the sysop's screen.
        if (status != kExitLeave && status != kExitCarrierLost) host->console().leaveTextInView();
        host->finishConsole();
        host->writeScreenDump();
        host->releaseLines();
        return status;
    } catch (const std::exception& e) {
        if (host) {
            host->console().leaveTextInView();
            host->finishConsole();
        }
        std::fprintf(stderr, "morvath: internal error: %s\n", e.what());
    } catch (...) {
        if (host) {
            host->console().leaveTextInView();
            host->finishConsole();
        }
        std::fprintf(stderr, "morvath: internal error\n");
    }
    try {
        if (host) {
            host->writeScreenDump();
            host->releaseLines();
        }
    } catch (...) {
    }
    return kExitInternalError;
}
