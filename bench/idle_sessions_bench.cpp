// Many built doors side by side, each with a caller on a socket (an fd: line)
// and all sitting at the first Press Any Key: the CPU they use together, as a
// share of one core, and each one's private memory (USS). With "web": the same
// while `morvath --web` watches them all with one page's event stream open: the
// console's CPU, the doors' wake-ups, and the time from a caller's key to the
// page's event for that screen (median and the 99th percentile).
//   idle_sessions_bench [sessions] [seconds to sit] [web]   (default 500 and 30)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "support/web_page_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace morvath::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Plain words only: the prompt changes colour just before and after them, so a longer text would
// have to carry the escape codes too.
const std::string kAnyKey = "Any Key";

// The bench's end of one door's socket. Output gathers in received, so a prompt split across two
// reads is still found.
struct Session {
    pid_t pid = -1;
    int caller = -1;
    std::string received;
    bool atPrompt = false;
};

// `morvath --web 127.0.0.1:0` watching the sessions, and one page's socket.
struct WebWatch {
    pid_t pid = -1;
    std::unique_ptr<morvath::test::ConsolePage> page;

    // Starts the console with its standard output on a pipe, reads up to the first line end and
    // takes the port and the token from that text to open the page.
    void start() {
        int out[2];
        if (pipe(out) != 0) fail("pipe failed");
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 2);
            execl(MORVATH_BINARY, MORVATH_BINARY, "--web", "127.0.0.1:0", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the bench's copy of the write end closed, a console that exits before printing a
        // line gives end of file here, not an endless read.
        close(out[1]);
        std::string said;
        char buf[512];
        ssize_t n;
        while (said.find('\n') == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, size_t(n));
        close(out[0]);
        size_t at = said.find("http://127.0.0.1:");
        if (at == std::string::npos) fail("the web console said no address: " + said);
        int port = std::atoi(said.c_str() + at + 17);
        std::string token = said.substr(said.find("#t=") + 3);
        token = token.substr(0, token.find('\n'));
        page = std::make_unique<morvath::test::ConsolePage>(port, token);
        if (!page->upgraded()) fail("cannot open the web console's page socket");
    }
    // The page's messages until one holds text, within timeoutMs; false when none did.
    bool waitFor(const std::string& text, int timeoutMs) { return !page->waitFor(text, timeoutMs).empty(); }
    // Waits for a text no message is expected to hold, so the time goes into reading the page's
    // messages.
    void drainFor(int ms) { page->waitFor("\x01never\x01", ms); }
};

}  // namespace

// The order matters: every door at its prompt, first counts, the sit, last counts, and only then
// the keys, which would otherwise count as idle work.
int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    int sitSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    bool web = argc > 3 && std::string(argv[3]) == "web";
    benchName() = "idle_sessions_bench";
    // The doors' control sockets in a directory of the bench's own.
    std::string runtime = (fs::temp_directory_path() / "morvath-bench-XXXXXX").string();
    if (!mkdtemp(runtime.data())) fail("mkdtemp failed");
    // Set before any fork, so the doors and the web console inherit both.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TMPDIR", runtime.c_str(), 1);
    // A write to a door that has gone then returns an error, which fail() can report, where the
    // signal would end the bench silently.
    signal(SIGPIPE, SIG_IGN);

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to the hard one, then asks for two descriptors a session and 64 over:
    // 500 sessions need 1064.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(count) * 2 + 64) fail("too few descriptors allowed for that many sessions");

    fs::path dir = demoCopyOnCom1("idle-sessions");
    std::vector<Session> sessions(static_cast<size_t>(count));
    for (Session& s : sessions) {
        // The position in the vector plus one, so nodes run from 1 to count; the web part looks
        // for the same numbers.
        std::string node = std::to_string(&s - sessions.data() + 1);
        int sv[2];
        // Close-on-exec keeps a door from holding the callers' ends of the sessions started before
        // it.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("socketpair failed");
        s.pid = fork();
        if (s.pid < 0) fail("fork failed");
        if (s.pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            // The usual case: the bench closes its copy of each door's end, so 3 is free again for
            // the next socketpair.
            if (sv[0] == 3)
                fcntl(3, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
            else
                dup2(sv[0], 3);
            setsid();
            execl(MORVATH_BINARY, MORVATH_BINARY, "--line", "fd:3", "--console", "none", "--no-syslog", "--node",
                  node.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Only the door holds its end now, so its exit shows up as end of file on the caller's
        // socket.
        close(sv[0]);
        s.caller = sv[1];
    }

    // Every caller reads until its door sits at the prompt.
    auto deadline = Clock::now() + std::chrono::seconds(60 + count / 10);
    int waiting = count;
    std::vector<pollfd> fds;
    while (waiting > 0 && Clock::now() < deadline) {
        fds.clear();
        // poll skips a descriptor of -1 and clears its revents, so finished sessions keep their
        // place and fds[i] still matches sessions[i].
        for (Session& s : sessions) fds.push_back({s.atPrompt ? -1 : s.caller, POLLIN, 0});
        // Waking at least once a second lets the loop test its deadline, 110 s for 500 sessions.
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

    WebWatch watch;
    if (web) {
        watch.start();
        // The comma ends the number, so node 1 is not found in node 10.
        for (int i = 1; i <= count; ++i)
            if (!watch.waitFor("\"node\":" + std::to_string(i) + ",", 30000)) fail("the page never saw node " + std::to_string(i));
    }
    sleep(1);  // the start-ups settle
    // The kernel's counts run from each process's start, so only the difference between two
    // readings tells of the sit.
    double cpu0 = 0, cpu1 = 0, webCpu0 = web ? cpuSeconds(watch.pid) : 0;
    long wakes0 = 0, wakes1 = 0;
    for (const Session& s : sessions) cpu0 += cpuSeconds(s.pid), wakes0 += wakeUps(s.pid);
    auto t0 = Clock::now();
    if (web)
        watch.drainFor(sitSeconds * 1000);
    else
        sleep(unsigned(sitSeconds));
    for (const Session& s : sessions) cpu1 += cpuSeconds(s.pid), wakes1 += wakeUps(s.pid);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (web) {
        // 0.15 s of CPU over a 30 s sit prints as 0.500%; 15000 wake-ups of 500 doors in that time
        // are 1.00 a second each.
        double webCpu = cpuSeconds(watch.pid) - webCpu0;
        std::printf("the web console watching %d idle sessions: %.3f%% of one core (goal under 1%%); the doors "
                    "woke %.2f times a second each (goal: once, as unwatched)\n",
                    count, 100.0 * webCpu / wall, double(wakes1 - wakes0) / wall / count);
        std::vector<double> ms;
        // One key for each of the first 40 doors at most, as the key answers the prompt and the
        // door moves on.
        for (int i = 0; i < std::min(count, 40); ++i) {
            watch.page->skipAll();
            auto sent = Clock::now();
            if (write(sessions[size_t(i)].caller, " ", 1) != 1) fail("a caller's key was not sent");
            if (!watch.waitFor("\"node\":" + std::to_string(i + 1) + ",", 5000)) fail("no event after a key");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
        std::sort(ms.begin(), ms.end());
        // With 40 samples the index is 39.6 cut to 39, the last one: at this size the 99th
        // percentile is the slowest key.
        std::printf("a screen's change to the page: median %.1f ms, 99th percentile %.1f ms over %zu keys (goal under "
                    "100 ms)\n",
                    median(ms), ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.size());
        kill(watch.pid, SIGTERM);
        waitpid(watch.pid, nullptr, 0);
    }
    long uss = 0;
    // Read while the doors still run, since /proc has no memory figures for an ended process.
    // After the web part, the doors that got a key are past their first prompt.
    for (const Session& s : sessions) uss += ussKiB(s.pid);

    // 0.6 s of CPU from 500 doors over 30 s gives 2.00% together and 0.0040% each.
    std::printf("%d idle sessions: %.2f%% of one core together over %.0f s (goal under 5%%), %.4f%% each\n",
                count, 100.0 * (cpu1 - cpu0) / wall, wall, 100.0 * (cpu1 - cpu0) / wall / count);
    std::printf("private memory (USS): %ld KiB a session on average\n", uss / count);

    // All are signalled before the first wait, so they shut down side by side and not one after
    // another.
    for (const Session& s : sessions) kill(s.pid, SIGTERM);
    for (const Session& s : sessions) {
        waitpid(s.pid, nullptr, 0);
        close(s.caller);
    }
    // Removed only once every door is reaped, as this is their working directory.
    fs::remove_all(dir);
    fs::remove_all(runtime);
    return 0;
}
