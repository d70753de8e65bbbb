// The sysop's command interpreter on Linux: forked in a process group of its own
// with the sysop's terminal on 0-2 and nothing else, waited for, and ended with
// its jobs on a stop request or when the terminal goes away.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "pc/dos/dos.h"

namespace morvath {

// A process as /proc/PID/stat tells it.
struct ProcessEntry {
    pid_t pid = 0, parent = 0, group = 0;
};
// The parent and the process group out of a /proc/PID/stat text; false when it
// is not one. (Under qemu-user a process's own stat is the emulator's make-up,
// with 0 in fields such as the group.)
bool parseProcessStat(const std::string& text, ProcessEntry* entry);
// The process groups of everything below root (root itself left out) but
// ownGroup: the jobs to hang up. Never group 0 or less, whose signal would reach
// the caller's own group (kill(0, ...)) or every process (kill(-1, ...)).
std::vector<pid_t> jobGroups(const std::vector<ProcessEntry>& processes, pid_t root, pid_t ownGroup);

class HostShell : public ShellHost {
public:
    ~HostShell() override;  // hangs up what the shells left running
    int run(const std::string& shell, const std::string& dir, const ShellWatch& watch, bool& hungUp) override;
    void hangUpLeftovers() override;

private:
    bool ran_ = false;
};

}  // namespace morvath
