// Many built doors side by side, each with a caller on a socket (an fd: line)
// and all sitting at the first Press Any Key: the CPU they use together, as a
// share of one core, and each one's private memory (USS).
//   idle_sessions_bench [sessions] [seconds to sit]   (default 500 and 30)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace morvath::bench;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kAnyKey = "Any Key";

struct Session {
    pid_t pid = -1;
    int caller = -1;
    std::string received;
    bool atPrompt = false;
};

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    int sitSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    benchName() = "idle_sessions_bench";
    signal(SIGPIPE, SIG_IGN);

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(count) * 2 + 64) fail("too few descriptors allowed for that many sessions");

    fs::path dir = demoCopyOnCom1("idle-sessions");
    std::vector<Session> sessions(static_cast<size_t>(count));
    for (Session& s : sessions) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair failed");
        s.pid = fork();
        if (s.pid < 0) fail("fork failed");
        if (s.pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            if (sv[0] == 3)
                fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
            else
                dup2(sv[0], 3);
            setsid();
            execl(MORVATH_BINARY, MORVATH_BINARY, "--line", "fd:3", "--console", "none", "--no-syslog",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[0]);
        s.caller = sv[1];
    }

    // Every caller reads until its door sits at the prompt.
    auto deadline = Clock::now() + std::chrono::seconds(60 + count / 10);
    int waiting = count;
    std::vector<pollfd> fds;
    while (waiting > 0 && Clock::now() < deadline) {
        fds.clear();
        for (Session& s : sessions) fds.push_back({s.atPrompt ? -1 : s.caller, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[8192];
            ssize_t n = read(sessions[i].caller, buf, sizeof buf);
            if (n <= 0) fail("a door ended before its prompt");
            sessions[i].received.append(buf, size_t(n));
            if (sessions[i].received.find(kAnyKey) != std::string::npos) {
                sessions[i].atPrompt = true;
                --waiting;
            }
        }
    }
    if (waiting > 0) fail(std::to_string(waiting) + " doors did not reach their prompt");

    sleep(1);  // the start-ups settle
    double cpu0 = 0, cpu1 = 0;
    for (const Session& s : sessions) cpu0 += cpuSeconds(s.pid);
    auto t0 = Clock::now();
    sleep(unsigned(sitSeconds));
    for (const Session& s : sessions) cpu1 += cpuSeconds(s.pid);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    long uss = 0;
    for (const Session& s : sessions) uss += ussKiB(s.pid);

    std::printf("%d idle sessions: %.2f%% of one core together over %.0f s (goal under 5%%), %.4f%% each\n",
                count, 100.0 * (cpu1 - cpu0) / wall, wall, 100.0 * (cpu1 - cpu0) / wall / count);
    std::printf("private memory (USS): %ld KiB a session on average\n", uss / count);

    for (const Session& s : sessions) kill(s.pid, SIGTERM);
    for (const Session& s : sessions) {
        waitpid(s.pid, nullptr, 0);
        close(s.caller);
    }
    fs::remove_all(dir);
    return 0;
}
