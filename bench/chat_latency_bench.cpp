// The built door in a chat: the time from a key sent by the caller on a loopback
// TCP socket to its echo coming back.
//   chat_latency_bench [keys]   (default 200)
// The door runs in a tmux session as the sysop's screen (the sysop's F10 starts
// the chat at the first Press Any Key), in a copy of examples/demo-bbs whose drop
// file puts the caller on COM1, wired as connect: to this program's listening
// socket. Keys are sent one at a time with a pause between them, so each finds
// the door idle; a line end every 60 keys keeps the chat off its word wrap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvath::bench;
using Clock = std::chrono::steady_clock;

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Tmux {
    std::string name;
    std::string run(const std::string& args) const {
        std::string cmd = "LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name + " " + args;
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    void keys(const std::string& k) const { run("send-keys -t " + name + " " + k); }
    ~Tmux() { run("kill-server >/dev/null 2>&1"); }
};

// The caller's end: everything received, read as it comes.
struct Caller {
    int fd = -1;
    std::string received;
    size_t mark = 0;

    // Reads until needle appears after mark; mark moves past it. False at the
    // deadline or the end of the connection.
    bool waitFor(const std::string& needle, int timeoutMs = 10000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t at = received.find(needle, mark);
            if (at != std::string::npos) {
                mark = at + needle.size();
                return true;
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            received.append(buf, size_t(n));
        }
    }
    void send(char c) {
        if (write(fd, &c, 1) != 1) fail("send failed");
    }
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t i = size_t(p * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    signal(SIGPIPE, SIG_IGN);

    benchName() = "chat_latency_bench";
    fs::path dir = demoCopyOnCom1("chat-bench");

    // The door connects to us.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("cannot listen on loopback");

    Tmux tmux{"morvath-chat-bench-" + std::to_string(getpid())};
    std::string command = "cd " + quote(dir.string()) +
                          " && MORVATH_COM1=connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                          " MORVATH_COM2=none MORVATH_COM3=none MORVATH_COM4=none MORVATH_CONSOLE=tty " +
                          quote(MORVATH_BINARY) + " 2> stderr.txt; echo \"EXIT=$?\" > exit.txt; sleep 600";
    tmux.run("-f /dev/null new-session -d -s " + tmux.name + " -x 80 -y 25 " + quote(command));
    tmux.run("set-option -g status off >/dev/null 2>&1");

    pollfd lp{listener, POLLIN, 0};
    if (poll(&lp, 1, 10000) != 1) fail("the door did not connect; its stderr:\n" + readFile(dir / "stderr.txt"));
    Caller caller;
    caller.fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (caller.fd < 0) fail("accept failed");
    int one = 1;
    setsockopt(caller.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (!caller.waitFor("] To Continue\x1b[0m ")) fail("no Press Any Key prompt");
    tmux.keys("F10");
    if (!caller.waitFor("Hi, This is JIM ADAMS\r\n")) fail("no chat greeting after F10");
    caller.waitFor("\a", 1000);  // the greeting's bell

    // Capital letters: the colour change before each echo holds none.
    std::vector<double> ms;
    const int warmUp = 10;
    int column = 0;
    for (int i = 0; int(ms.size()) < keys;) {
        usleep(10 * 1000);  // the door goes back to its idle wait
        if (column == 60) {
            caller.send('\r');
            if (!caller.waitFor("\r\n")) fail("no echo of a line end");
            column = 0;
            continue;
        }
        char key = char('A' + i % 26);
        auto sent = Clock::now();
        caller.send(key);
        if (!caller.waitFor(std::string(1, key))) fail("no echo of a key");
        double took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        if (++i > warmUp) ms.push_back(took);
        ++column;
    }

    // The sysop ends the chat (its Enter answers the prompt), the caller reads the
    // news continuously and answers the last prompt.
    tmux.keys("Escape");
    bool clean = caller.waitFor("]edisplay\x1b[0m ");
    if (clean) caller.send('c');
    clean = clean && caller.waitFor("] To Continue\x1b[0m ");
    if (clean) caller.send('x');
    clean = clean && caller.waitFor("Returning to The Demo Board.");
    std::string exitLine;
    for (int i = 0; i < 200 && (exitLine = readFile(dir / "exit.txt")).empty(); ++i) usleep(10 * 1000);
    close(caller.fd);

    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double mid = median(sorted);
    std::printf("key to echo in the chat: %zu keys, median %.3f ms, p90 %.3f ms, max %.3f ms, min %.3f ms "
                "(target: median < 2 ms)\n",
                sorted.size(), mid, percentile(sorted, 0.9), sorted.back(), sorted.front());
    std::printf("door ended: %s", exitLine.empty() ? "(no exit status)\n" : exitLine.c_str());
    fs::remove_all(dir);
    return mid < 2.0 && clean && exitLine == "EXIT=0\n" ? 0 : 2;
}
