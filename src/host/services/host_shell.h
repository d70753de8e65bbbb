// The sysop's command interpreter on Linux: forked in a process group of its own
// with the sysop's terminal on 0-2 and nothing else, waited for, and ended with
// its jobs on a stop request or when the terminal goes away.
#pragma once
#include "platform/dos/dos.h"

namespace morvath {

class HostShell : public ShellHost {
public:
    ~HostShell() override;  // hangs up what the shells left running
    int run(const std::string& shell, const std::string& dir, const ShellWatch& watch, bool& hungUp) override;
    void hangUpLeftovers() override;

private:
    bool ran_ = false;
};

}  // namespace morvath
