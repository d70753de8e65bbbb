// The built door with a caller on a line: a door directory, the door started
// with the line wired as a BBS would wire it, and the caller's side of the
// conversation (answering the prompts, hanging up). Used by the end-to-end
// tests and the benchmarks.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvath::caller {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The ANSI Press Any Key prompt: the caller answers each with a key.
inline const std::string kAnyKeyPrompt = "] To Continue\x1b[0m ";

// A DOOR.SYS for a GR caller on COM1 at 19200.
inline std::string dropFile(const std::string& com = "COM1:") {
    std::vector<std::string> lines = {
        com,          "19200",      "8",         "1",          "N",         "Y",        "N",
        "N",          "N",          "JOHN SMITH", "Springfield, IL", "555-123-4567", "555-765-4321",
        "SECRET",     "100",        "42",        "12-01-2026", "3600",      "60",       "GR",
        "24",         "N",          "1,2,3",     "7",          "12-31-2027", "17",      "A",
        "5",          "9",          "0",         "1000",       "01-01-1970", "C:\\BBS\\MAIN",
        "C:\\BBS\\GEN", "JIM ADAMS", "Johnny",   "00:00",      "Y",         "Y",        "Y",
        "0",          "0",          "11-30-2026", "0",         "0",         "0",        "0",
        "0",          "0",          "0",         "3",          "2"};
    std::string out;
    for (auto& l : lines) out += l + "\r\n";
    return out;
}

// A TCP listener on 127.0.0.1 at a free port; -1 when it cannot be made.
inline int loopbackListener(int backlog, int* port) {
    int lsn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lsn < 0 || bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lsn, backlog) != 0 ||
        getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (lsn >= 0) close(lsn);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return lsn;
}

inline size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// In a child before exec: fd as descriptor target, kept across exec (dup2 onto
// itself would leave its close-on-exec flag set).
inline void keepAs(int fd, int target) {
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The door, started in dir with the given environment; the child's own wiring
// (dup2 of the caller's line, setsid) is done by setup.
struct RunningDoor {
    pid_t pid = -1;
    int status = -1;  // exit status once ended; -2 killed by a signal
    long peakKb = 0;  // its peak resident memory, once ended
    int endSignal = 0;  // the signal it died of, once ended
    std::chrono::steady_clock::time_point started;

    bool poll() {
        if (pid < 0) return true;
        int st = 0;
        rusage use{};
        if (wait4(pid, &st, WNOHANG, &use) != pid) return false;
        peakKb = use.ru_maxrss;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        endSignal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        pid = -1;
        return true;
    }
    int wait(int timeoutMs = 30000) {
        for (int i = 0; i < timeoutMs / 5 && !poll(); ++i) usleep(5000);
        if (pid >= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            status = -3;  // did not end
        }
        return status;
    }
    ~RunningDoor() {
        if (pid >= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline void startDoor(RunningDoor& door, const std::string& binary, const std::string& dir,
                      const std::map<std::string, std::string>& env, const std::function<void()>& setup,
                      const std::vector<std::string>& args = {}) {
    door.started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int err = ::open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        for (const char* v : {"MORVATH_COM1", "MORVATH_COM2", "MORVATH_COM3", "MORVATH_COM4",
                              "MORVATH_CONSOLE", "MORVATH_SCREEN_DUMP"})
            unsetenv(v);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (setup) setup();
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    door.pid = pid;
}

// The caller's side: reads what the door sends, answers every Press Any Key
// prompt with a key, until the door has ended (or hangUpAfter bytes, then
// hangUp() is called once). Returns everything received.
struct Conversation {
    int readFd = -1;
    int writeFd = -1;
    bool telnet = false;               // un-double 255 when looking for prompts
    std::string key = "x";
    size_t hangUpAfter = 0;            // 0: never
    std::function<void()> hangUp;
    std::chrono::steady_clock::time_point firstByte{};
    size_t keysSent = 0;
};

inline std::string talk(RunningDoor& door, Conversation& c, int timeoutMs = 30000) {
    std::string got;
    bool hungUp = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<char> buf(1 << 16);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ended) ended = door.poll();
        if (hungUp || c.readFd < 0) {
            if (ended) break;
            usleep(2000);
            continue;
        }
        pollfd p{c.readFd, POLLIN, 0};
        int rc = ::poll(&p, 1, ended ? 0 : 20);
        if (rc > 0) {
            ssize_t r = ::read(c.readFd, buf.data(), buf.size());
            if (r > 0) {
                if (got.empty()) c.firstByte = std::chrono::steady_clock::now();
                got.append(buf.data(), size_t(r));
            } else if (ended) {
                break;  // end of file (or EIO on a pty) after the door ended
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                usleep(2000);
            }
        } else if (ended) {
            break;
        }
        if (c.hangUpAfter && got.size() >= c.hangUpAfter && !hungUp) {
            c.hangUp();
            hungUp = true;
            continue;
        }
        if (c.writeFd >= 0 && count(got, kAnyKeyPrompt) > c.keysSent) {
            if (::write(c.writeFd, c.key.data(), c.key.size()) == ssize_t(c.key.size())) ++c.keysSent;
        }
    }
    return got;
}

}  // namespace morvath::caller
