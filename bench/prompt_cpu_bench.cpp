// The built door at its prompts with a caller on a loopback TCP socket (an fd:
// line): CPU used while it sits at the first Press Any Key, and the time from a
// key sent by the caller to the prompt's erasing bytes coming back.
//   prompt_cpu_bench [seconds to sit]   (default 60)
// The door runs headless in a copy of examples/demo-bbs whose drop file puts the
// caller on COM1 and whose news text is repeated so that it has many MORE prompts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvath::bench;
using Clock = std::chrono::steady_clock;

namespace {

// A connected loopback TCP pair: {door's end, caller's end}.
std::pair<int, int> loopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("cannot listen on loopback");
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot connect");
    int door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (door < 0) fail("cannot accept");
    close(listener);
    int one = 1;
    setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {door, caller};
}

// The caller's side of the socket: everything received, read as it comes.
struct Caller {
    int fd;
    std::string received;
    size_t mark = 0;  // searches start here

    // Reads until a or b appears after mark; mark moves past the first found.
    // 0 for a, 1 for b, -1 on timeout or the end of the connection.
    int waitForEither(const std::string& a, const std::string& b, int timeoutMs = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t at = received.find(a, mark), bt = received.find(b, mark);
            if (at != std::string::npos || bt != std::string::npos) {
                bool first = bt == std::string::npos || (at != std::string::npos && at < bt);
                mark = first ? at + a.size() : bt + b.size();
                return first ? 0 : 1;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return -1;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return -1;
            received.append(buf, size_t(n));
        }
    }
    bool waitFor(const std::string& needle, int timeoutMs = 20000) {
        return waitForEither(needle, needle, timeoutMs) >= 0;
    }
    void send(const std::string& bytes) {
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("send failed");
    }
};

const std::string kAnyKey = "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
const std::string kAnyKeyErase = "\x1b[28D\x1b[K";
const std::string kMore = "]edisplay\x1b[0m ";
const std::string kMoreErase = "\x1b[45D\x1b[K";

}  // namespace

int main(int argc, char** argv) {
    int sitSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    signal(SIGPIPE, SIG_IGN);

    benchName() = "prompt_cpu_bench";
    fs::path dir = demoCopyOnCom1("prompt-bench");
    std::string news = readFile(dir / "MORVATH.TXT"), longNews;
    for (int i = 0; i < 10; ++i) longNews += news;
    writeFile(dir / "MORVATH.TXT", longNews);

    auto [doorEnd, callerEnd] = loopbackPair();
    pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDWR);
        int log = open((dir / "door.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(log, 1);
        dup2(log, 2);
        dup2(doorEnd, 3);  // dup2 clears close-on-exec on the copy
        setenv("MORVATH_COM1", "fd:3", 1);
        setenv("MORVATH_CONSOLE", "none", 1);
        setsid();  // no controlling terminal: nothing of the bench's terminal is touched
        execl(MORVATH_BINARY, MORVATH_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(doorEnd);
    Caller caller{callerEnd, {}, 0};

    if (!caller.waitFor(kAnyKey)) fail("no Press Any Key prompt; door log:\n" + readFile(dir / "door.log"));

    // 1. Sitting at the prompt.
    usleep(200 * 1000);  // let the start-up settle
    double cpu0 = cpuSeconds(pid);
    long wakes0 = wakeUps(pid);
    auto t0 = Clock::now();
    sleep(unsigned(sitSeconds));
    double cpu1 = cpuSeconds(pid);
    long wakes = wakeUps(pid) - wakes0;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu1 - cpu0;

    // 2. Key to erase at every prompt: the first Press Any Key, each MORE, the last Press Any Key.
    std::vector<double> latenciesMs;
    auto answer = [&](const std::string& key, const std::string& erase) {
        auto sent = Clock::now();
        caller.send(key);
        if (!caller.waitFor(erase)) fail("no erase after the answer");
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    };
    answer(" ", kAnyKeyErase);
    int mores = 0;
    for (;;) {
        int which = caller.waitForEither(kMore, kAnyKey);
        if (which == 0) {
            answer("y", kMoreErase);
            ++mores;
            continue;
        }
        if (which != 1) fail("neither a MORE nor the last Press Any Key prompt");
        answer("\r", kAnyKeyErase);
        break;
    }

    bool goodbye = caller.waitFor("Returning to The Demo Board.");
    int status = -1;
    for (int i = 0; i < 100; ++i) {
        int ws;
        if (waitpid(pid, &ws, WNOHANG) == pid) {
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            break;
        }
        usleep(50 * 1000);
    }
    if (status < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(callerEnd);

    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    std::printf("sitting at Press Any Key: %.6f CPU s in %.1f s = %.4f%% of a core (limit 1%%), "
                "%ld wake-ups = %.2f a second (limit 2)\n",
                cpu, wall, 100.0 * cpu / wall, wakes, double(wakes) / wall);
    std::printf("key to erase at a prompt: %zu samples (%d MORE), median %.3f ms, min %.3f ms, max %.3f ms "
                "(target < 2 ms)\n",
                latenciesMs.size(), mores, median(latenciesMs), sorted.front(), sorted.back());
    std::printf("door ended with status %d%s\n", status, goodbye ? " after its goodbye" : ", no goodbye seen");
    fs::remove_all(dir);
    bool ok = 100.0 * cpu / wall <= 1.0 && double(wakes) / wall <= 2.0 && median(latenciesMs) < 2.0 && status == 0;
    return ok ? 0 : 2;
}
