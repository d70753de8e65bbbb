// A caller's line of each kind the door takes (a serial device, stdio on pipes or
// a pty, fd:, telnet-fd:, connect:, listen:), set up as a BBS would set it up, for
// the end-to-end and fault tests.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include <memory>

#include "serial_caller.h"

namespace morvath::caller {

// A caller's line of one kind, set up as a BBS would.
struct Wiring {
    std::string wiring;
    std::map<std::string, std::string> env;
    std::function<void()> child;     // in the door's process, before exec
    std::function<void()> started;   // in the test, once the door runs (close the door's ends)
    std::function<void(Conversation&, const std::string& dir)> connectCaller;
    std::function<void()> afterEnd;  // checks on what the BBS keeps
    bool telnet = false;  // the door speaks telnet on it (a listening line also makes its offers)
    std::vector<int> fds;  // closed at the end
    ~Wiring() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

inline int cloexec(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

enum class Kind { Pty, StdioPipes, StdioPty, Fd, TelnetFd, Connect, Listen };
inline const char* name(Kind k) {
    switch (k) {
        case Kind::Pty: return "serial device (pty)";
        case Kind::StdioPipes: return "stdio on pipes";
        case Kind::StdioPty: return "stdio on a pty";
        case Kind::Fd: return "fd:3";
        case Kind::TelnetFd: return "telnet-fd:3";
        case Kind::Connect: return "connect:";
        case Kind::Listen: return "listen:";
    }
    return "";
}

// The caller on one descriptor of the wiring (fds[slot]); hanging up closes it.
inline void callerOn(Wiring* wp, int fd, size_t slot) {
    wp->connectCaller = [wp, fd, slot](Conversation& c, const std::string&) {
        c.readFd = c.writeFd = fd;
        c.hangUp = [wp, fd, slot] {
            close(fd);
            wp->fds[slot] = -1;
        };
    };
}

// The caller on a descriptor the test made (accepted or connected); hanging up closes it.
inline void callerOnNew(Wiring* wp, Conversation& c, int fd) {
    wp->fds.push_back(fd);
    size_t i = wp->fds.size() - 1;
    c.readFd = c.writeFd = fd;
    c.hangUp = [wp, fd, i] {
        close(fd);
        wp->fds[i] = -1;
    };
}

inline std::unique_ptr<Wiring> wire(Kind k) {
    auto w = std::make_unique<Wiring>();
    Wiring* wp = w.get();
    w->env["MORVATH_CONSOLE"] = "none";
    switch (k) {
        case Kind::Pty: {
            int m, s;
            char n[128];
            EXPECT_EQ(openpty(&m, &s, n, nullptr, nullptr), 0);
            w->fds = {cloexec(m), cloexec(s)};
            w->wiring = n;  // the door opens the device by its name
            w->started = [wp] {
                close(wp->fds[1]);
                wp->fds[1] = -1;
            };
            callerOn(wp, m, 0);
            break;
        }
        case Kind::StdioPipes: {
            int in[2], out[2];
            EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
            w->wiring = "stdio";
            w->child = [in, out] {
                keepAs(in[0], 0);
                keepAs(out[1], 1);
            };
            w->started = [in, out] {
                close(in[0]);
                close(out[1]);
            };
            w->connectCaller = [wp, in, out](Conversation& c, const std::string&) {
                c.readFd = out[0];
                c.writeFd = in[1];
                c.hangUp = [wp, in, out] {
                    close(in[1]);
                    close(out[0]);
                    wp->fds.clear();
                };
            };
            w->fds = {in[1], out[0]};
            break;
        }
        case Kind::StdioPty: {
            int m, s;
            EXPECT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
            cloexec(m);
            cloexec(s);
            termios before{};
            tcgetattr(s, &before);
            w->wiring = "stdio";
            w->env.erase("MORVATH_CONSOLE");  // a caller on a line: no local console by default
            w->child = [s] {
                setsid();
                ioctl(s, TIOCSCTTY, 0);  // the caller's pty is the door's terminal, as BBSes run doors
                keepAs(s, 0);
                keepAs(s, 1);
            };
            callerOn(wp, m, 0);
            w->afterEnd = [s, before] {
                termios after{};
                tcgetattr(s, &after);
                EXPECT_EQ(after.c_lflag, before.c_lflag);  // echo and line editing back for the BBS
                EXPECT_EQ(after.c_iflag, before.c_iflag);
                EXPECT_EQ(after.c_oflag, before.c_oflag);
                EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
            };
            w->fds = {m, s};
            break;
        }
        case Kind::Fd:
        case Kind::TelnetFd: {
            int sv[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            w->telnet = k == Kind::TelnetFd;
            w->wiring = std::string(w->telnet ? "telnet-fd:" : "fd:") + "3";
            int door = sv[0], callerEnd = sv[1];
            w->child = [door] {
                if (door == 3)
                    fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
                else
                    keepAs(door, 3);
            };
            callerOn(wp, callerEnd, 1);
            // The BBS's own descriptor of the call: blocking again, and the call still up.
            w->afterEnd = [door, callerEnd] {
                EXPECT_EQ(fcntl(door, F_GETFL) & O_NONBLOCK, 0);
                ASSERT_EQ(::write(door, "BBS", 3), 3);
                char b[8] = {};
                EXPECT_EQ(::read(callerEnd, b, sizeof b), 3);
                EXPECT_STREQ(b, "BBS");
            };
            w->fds = {door, callerEnd};
            break;
        }
        case Kind::Connect: {
            int port = 0;
            int lsn = loopbackListener(1, &port);
            EXPECT_GE(lsn, 0);
            w->wiring = "connect:127.0.0.1:" + std::to_string(port);
            w->fds = {lsn};
            w->connectCaller = [wp, lsn](Conversation& c, const std::string&) {
                pollfd p{lsn, POLLIN, 0};
                ASSERT_EQ(poll(&p, 1, 10000), 1);
                int fd = accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
                ASSERT_GE(fd, 0);
                callerOnNew(wp, c, fd);
            };
            break;
        }
        case Kind::Listen: {
            w->wiring = "listen:127.0.0.1:0";
            w->telnet = true;
            w->connectCaller = [wp](Conversation& c, const std::string& dir) {
                std::string err;
                size_t at = std::string::npos;
                for (int i = 0; i < 2000 && at == std::string::npos; ++i) {
                    err = readFile(dir + "/stderr.txt");
                    at = err.find("waiting for a caller on 127.0.0.1:");
                    if (at == std::string::npos) usleep(5000);
                }
                ASSERT_NE(at, std::string::npos) << err;
                int port = std::atoi(err.c_str() + at + std::strlen("waiting for a caller on 127.0.0.1:"));
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(uint16_t(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
                callerOnNew(wp, c, fd);
            };
            break;
        }
    }
    return w;
}


}  // namespace morvath::caller
