#include "host/services/host_shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace morvath {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}


// The shell's process: the sysop's terminal on 0, 1 and 2 and nothing else open.
// Only async-signal-safe calls from here on; exec failures go back through
// reportFd as an errno.
[[noreturn]] void execShell(const char* shell, const char* dir, int reportFd, int maxFd,
                            bool foreground) {
    auto die = [&](int err) {
        while (write(reportFd, &err, sizeof err) < 0 && errno == EINTR) {
        }
        _exit(127);
    };
    if (reportFd <= 2) {
        int moved = fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) _exit(127);
        reportFd = moved;
    }
    // Its own process group, in the terminal's foreground when the door had it, so
    // ending the shell's group ends everything it started.
    setpgid(0, 0);
    if (foreground) {
        signal(SIGTTOU, SIG_IGN);
        int t = open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (t >= 0) {
            tcsetpgrp(t, getpgrp());
            ::close(t);
        }
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int tty = open("/dev/tty", O_RDWR);
    if (tty < 0) die(errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (tty != fd && dup2(tty, fd) < 0) die(errno);
    if (tty > 2) ::close(tty);
    // Close everything else (the caller's line above all) but the report pipe,
    // which closes itself on exec.
    auto closeFrom = [&](unsigned first, unsigned last) {
        if (first > last) return;
#ifdef SYS_close_range
        if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
        for (unsigned fd = first; fd <= last && fd <= unsigned(maxFd); ++fd) ::close(int(fd));
    };
    closeFrom(3, unsigned(reportFd) - 1);
    closeFrom(unsigned(reportFd) + 1, ~0U);

    if (dir[0] != '\0' && chdir(dir) != 0) {
        // it starts where the host process is, then
    }
    char* const argv[] = {const_cast<char*>(shell), nullptr};
    execv(shell, argv);
    die(errno);
    _exit(127);
}

// The process groups of root and everything below it. A job-control shell puts
// each job in a group of its own, which a signal to the shell's group misses.
std::vector<pid_t> groupsBelow(pid_t root) {
    std::vector<ProcessEntry> processes;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            pid_t pid = pid_t(std::atoi(e->d_name));
            if (pid <= 0) continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
            FILE* f = std::fopen(path, "r");
            if (!f) continue;
            char buf[512];
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            ProcessEntry entry;
            if (parseProcessStat(std::string(buf, n), &entry)) {
                entry.pid = pid;
                processes.push_back(entry);
            }
        }
        closedir(proc);
    }
    return jobGroups(processes, root, getpgrp());
}

// Waits for the shell. A stop request (checked whenever a signal arrives, and
// every quarter second) hangs the shell and its jobs up, then kills what is left,
// so no child outlives the door.
pid_t waitShell(pid_t pid, int& ws, const ShellWatch& watch, bool& hungUp) {
    bool stopping = false;
    int64_t killAt = 0;
    std::vector<pid_t> jobs;
    int exitFd = -1;  // readable when the shell ends
#ifdef SYS_pidfd_open
    exitFd = int(syscall(SYS_pidfd_open, pid, 0));
#endif
    for (;;) {
        pid_t w = waitpid(pid, &ws, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            if (exitFd >= 0) ::close(exitFd);
            return w;
        }
        bool hangup = !stopping && watch.stopRequested && watch.stopRequested();
        bool terminalGone = !stopping && !hangup && watch.terminalGone && watch.terminalGone();
        if (hangup || terminalGone) {
            stopping = true;
            killAt = nowMs() + 2000;
            jobs = groupsBelow(pid);  // before the shell goes and its jobs lose their parent
            for (pid_t g : jobs) {
                ::kill(-g, SIGHUP);
                ::kill(-g, SIGCONT);
            }
            ::kill(-pid, SIGHUP);  // its process group, when it made one
            ::kill(pid, SIGHUP);
            ::kill(pid, SIGCONT);
            if (hangup) hungUp = true;
        }
        if (stopping && nowMs() >= killAt) {
            for (pid_t g : jobs) ::kill(-g, SIGKILL);
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        pollfd p{exitFd, POLLIN, 0};
        poll(&p, exitFd >= 0 ? 1 : 0, 250);  // a signal ends the wait at once
    }
}

}  // namespace

bool parseProcessStat(const std::string& text, ProcessEntry* entry) {
    size_t close = text.rfind(')');  // the name may hold anything
    if (close == std::string::npos) return false;
    int ppid = 0, pgid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgid) != 3) return false;
    entry->parent = pid_t(ppid);
    entry->group = pid_t(pgid);
    return true;
}

std::vector<pid_t> jobGroups(const std::vector<ProcessEntry>& processes, pid_t root, pid_t ownGroup) {
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const ProcessEntry& p : processes)
            if (p.parent == tree[i] && p.pid != root && std::find(tree.begin(), tree.end(), p.pid) == tree.end())
                tree.push_back(p.pid);
    std::vector<pid_t> groups;
    for (const ProcessEntry& p : processes)
        if (p.pid != root && p.group > 0 && p.group != ownGroup &&
            std::find(tree.begin() + 1, tree.end(), p.pid) != tree.end() &&
            std::find(groups.begin(), groups.end(), p.group) == groups.end())
            groups.push_back(p.group);
    return groups;
}

int HostShell::run(const std::string& shell, const std::string& dir, const ShellWatch& watch, bool& hungUp) {
    hungUp = false;
    rlimit lim{};
    int maxFd = 1 << 16;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < (1u << 20))
        maxFd = int(lim.rlim_cur);

    int status = -1;
    int report[2];
    if (!shell.empty() && pipe2(report, O_CLOEXEC) == 0) {
        // As system() does: the terminal's Ctrl-C and Ctrl-\ are the shell's, not ours.
        struct sigaction ign {}, oldInt {}, oldQuit {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &oldInt);
        sigaction(SIGQUIT, &ign, &oldQuit);

        // A job-control shell takes the terminal's foreground for its own process
        // group; when it was ours, it is taken back afterwards.
        int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        bool foreground = tty >= 0 && tcgetpgrp(tty) == getpgrp();

        // Jobs the shell leaves behind become the door's, to be hung up at its end.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        ran_ = true;
        pid_t pid = fork();
        if (pid == 0) execShell(shell.c_str(), dir.c_str(), report[1], maxFd, foreground);
        if (pid > 0) setpgid(pid, pid);  // as the child does, so a signal to the group reaches it
        ::close(report[1]);
        if (pid > 0) {
            int err = 0;
            ssize_t n;
            do {
                n = read(report[0], &err, sizeof err);
            } while (n < 0 && errno == EINTR);
            int ws = 0;
            pid_t w = waitShell(pid, ws, watch, hungUp);
            if (n <= 0 && w == pid) {  // the shell ran
                if (WIFEXITED(ws))
                    status = WEXITSTATUS(ws);
                else if (WIFSIGNALED(ws))
                    status = 128 + WTERMSIG(ws);
            }
        }
        ::close(report[0]);

        if (foreground && tcgetpgrp(tty) != getpgrp()) {
            sigset_t ttou, old;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            sigprocmask(SIG_BLOCK, &ttou, &old);
            tcsetpgrp(tty, getpgrp());
            sigprocmask(SIG_SETMASK, &old, nullptr);
        }
        if (tty >= 0) ::close(tty);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
    }

    return status;
}

// What the sysop's shells left running (the door adopts their orphans as the
// child subreaper) is hung up, whatever ends the door.
void HostShell::hangUpLeftovers() {
    if (!ran_) return;
    for (pid_t g : groupsBelow(getpid())) {
        ::kill(-g, SIGHUP);
        ::kill(-g, SIGCONT);
    }
}

HostShell::~HostShell() { hangUpLeftovers(); }

}  // namespace morvath
