// Black-box fault cases on the built door, one row each, each with a time bound:
// hang-ups at every stage on every line kind, a stalled caller, floods, telnet
// commands cut at every byte, signals and the BBS's descriptor afterwards, odd
// files, and the sysop's terminal hanging up. Each ends with nothing left running.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <sstream>
#include <thread>

#include "line_wiring.h"
#include "serial_caller.h"
#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "support/test_door.h"
#include "support/tmux.h"

namespace morvath {
namespace {

using namespace caller;
using Clock = std::chrono::steady_clock;

// The numbers let a test tell how far the news has got: a wait for one line's number shows that
// the text up to there was sent.
std::string newsLines(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += "News line " + std::to_string(i) + " of the day.\r\n";
    return t;
}

// A door directory for a GR caller on COM1: a bulletin, news with MORE prompts.
void doorFiles(test::TempDir& dir, size_t bulletinBytes = 3000, int newsCount = 60, int minutes = 60) {
    dir.write("MORVATH.CNF", ".\r\nFault BBS\r\n");
    test::DropFile drop;
    drop.line(1) = "COM1:";
    drop.line(19) = std::to_string(minutes);
    dir.write("DOOR.SYS", drop.text());
    // Whole lines are added until the size is reached, so the file may run slightly over: for 3000
    // bytes, the 9-byte colour code and 91 lines of 33 bytes make 3012.
    std::string b = "\x1b[0;1;33m";
    while (b.size() < bulletinBytes) b += "Bulletin text, line after line.\r\n";
    dir.write("MORVATH.ANS", b);
    dir.write("MORVATH.TXT", newsLines(newsCount));
}

// In the door's process: the BBS's end of the call as descriptor 3, kept across exec.
std::function<void()> inheritAs3(int fd) {
    // dup2 gives a copy without close-on-exec, but with both numbers equal it does nothing and the
    // flag would stay. That is why a descriptor that is already 3 has its flag cleared by hand.
    return [fd] {
        if (fd == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(fd, 3);
    };
}

// The caller's side, step by step: wait for a text, then act.
struct Caller {
    explicit Caller(Conversation& conversation) : c(conversation) {}
    // Held by reference, so the Conversation must outlive the Caller.
    Conversation& c;
    // Everything received so far. It only grows, so a test notes its size as a mark and searches
    // from there to skip earlier prompts.
    std::string got;
    // False means the stream ended or failed. Silence counts as true, so the caller of pump has to
    // keep its own deadline.
    bool pump(int ms) {
        pollfd p{c.readFd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[65536];
        ssize_t n = ::read(c.readFd, buf, sizeof buf);
        if (n < 0 && errno == EIO) {  // a pty whose other side is not open (yet, or any more)
            // Such a read fails at once instead of waiting, so without this pause the loop in
            // waitFor would spin.
            usleep(2000);
            return true;
        }
        if (n <= 0) return false;
        got.append(buf, size_t(n));
        return true;
    }
    // Searches all of the collected text from the given offset, so a text split over two reads is
    // found, and one that came earlier succeeds without reading. The deadline is checked between
    // pumps of at most 20 ms; a closed line ends the wait early.
    bool waitFor(const std::string& text, size_t from = 0, int timeoutMs = 10000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.find(text, from) == std::string::npos) {
            if (Clock::now() > end || !pump(20)) return false;
        }
        return true;
    }
    // The whole text must go in one write. A failed ASSERT here leaves only send, not the test
    // that called it.
    void send(const std::string& s) { ASSERT_EQ(::write(c.writeFd, s.data(), s.size()), ssize_t(s.size())); }
};

// The door with its caller on a socket the BBS hands it as descriptor 3 (and
// keeps a copy of), in a directory that files() fills.
struct OnSocket {
    test::TempDir dir;
    int sv[2] = {-1, -1};
    int flags = 0;
    RunningDoor door;
    Conversation c;
    // more: options after --line; env: more of the door's environment.
    explicit OnSocket(const std::function<void(test::TempDir&)>& files = {}, const std::string& line = "fd:3",
                      const std::function<void(int door, int caller)>& sockets = {},
                      const std::vector<std::string>& more = {}, std::map<std::string, std::string> env = {}) {
        doorFiles(dir, 3000, 10);
        if (files) files(dir);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        if (sockets) sockets(sv[0], sv[1]);
        flags = fcntl(sv[0], F_GETFL);
        env["MORVATH_CONSOLE"] = "none";
        std::vector<std::string> args = {"--line", line};
        args.insert(args.end(), more.begin(), more.end());
        startDoor(door, MORVATH_BINARY, dir.path(), env, inheritAs3(sv[0]), args);
        c.readFd = c.writeFd = sv[1];
    }
    ~OnSocket() {
        close(sv[0]);
        close(sv[1]);
    }
    std::string errors() const { return readFile(dir.path() + "/stderr.txt"); }
};

// ---------------------------------------------------------------- hang-ups

enum class Stage { Bulletin, AnyKey, More, Viewer };
const char* stageName(Stage s) {
    switch (s) {
        case Stage::Bulletin: return "bulletin";
        case Stage::AnyKey: return "any key";
        case Stage::More: return "MORE";
        case Stage::Viewer: return "viewer";
    }
    // Reached only by a value outside the enum; the switch covers all four stages.
    return "";
}

// Seven line kinds by four stages make 28 rows, each with its own directory, wiring and door.
// Checks inside a row are EXPECTs, so one bad row does not hide the rest.
TEST(Faults, AHangUpAtEveryStageOnEveryLineKindIsLostCarrierAtOnce) {
    const Kind kinds[] = {Kind::Pty,      Kind::StdioPipes, Kind::StdioPty, Kind::Fd,
                          Kind::TelnetFd, Kind::Connect,    Kind::Listen};
    const Stage stages[] = {Stage::Bulletin, Stage::AnyKey, Stage::More, Stage::Viewer};
    for (Kind k : kinds) {
        for (Stage st : stages) {
            std::string row = std::string(name(k)) + " / " + stageName(st);
            test::TempDir dir;
            doorFiles(dir, st == Stage::Bulletin ? 400000 : 3000, st == Stage::Viewer ? 4000 : 60);
            // The wiring comes first because the door's environment and child set-up are taken
            // from it; the caller connects only once the door has been started.
            auto w = wire(k);
            std::map<std::string, std::string> env = w->env;
            env["MORVATH_COM1"] = w->wiring;
            env["MORVATH_SCREEN_DUMP"] = dir.path() + "/screen.txt";
            RunningDoor door;
            startDoor(door, MORVATH_BINARY, dir.path(), env, w->child);
            if (w->started) w->started();
            Conversation c;
            w->connectCaller(c, dir.path());
            Caller caller{c};
            bool there = true;
            switch (st) {
                case Stage::Bulletin: there = caller.waitFor("Bulletin text"); break;
                case Stage::AnyKey: there = caller.waitFor("] To Continue"); break;
                case Stage::More:
                    there = caller.waitFor("] To Continue");
                    // Sent whether or not the prompt came, but a failed wait short-circuits the
                    // later ones, so a broken row costs one timeout and not several.
                    caller.send("x");
                    // Matched letter for letter against what the door sends, so this spelling has
                    // to stay in step with the door's prompt.
                    there = there && caller.waitFor("ontinous");
                    break;
                case Stage::Viewer:
                    there = caller.waitFor("] To Continue");
                    caller.send("x");
                    there = there && caller.waitFor("ontinous");
                    caller.send("c");
                    there = there && caller.waitFor("News line 100 ");
                    break;
            }
            EXPECT_TRUE(there) << row << ": " << readFile(dir.path() + "/stderr.txt");
            // Taken before hangUp, so the time spent hanging up counts too. The wait allows 5 s
            // against a bound of 3 s, so a slow exit still reports its status.
            auto hungUp = Clock::now();
            c.hangUp();
            EXPECT_EQ(door.wait(5000), kExitCarrierLost) << row << readFile(dir.path() + "/screen.txt").substr(0, 300) << readFile(dir.path() + "/stderr.txt");
            EXPECT_LT(Clock::now() - hungUp, std::chrono::seconds(3)) << row;
            EXPECT_NE(readFile(dir.path() + "/screen.txt").find("Lost Carrier!"), std::string::npos) << row;

        }
    }
}

// ---------------------------------------------------------------- a stalled caller

TEST(Faults, ACallerWhoStopsReadingWithAMinuteLeftIsEndedInTime) {
    OnSocket s([](test::TempDir& d) { doorFiles(d, 8 << 20, 60, 1); }, "fd:3", [](int door, int caller) {
        // Small buffers fill after a few kilobytes, so the door soon finds that it can send no
        // more of the 8 MiB bulletin.
        int small = 4096;
        setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    });
    // The caller reads a little, then its client stalls.
    char buf[1024];
    ASSERT_GT(::read(s.sv[1], buf, sizeof buf), 0);
    int status = s.door.wait(75000);
    // Either ending will do, the time running out or the line being given up; what matters is the
    // bound, the caller's one minute plus 15 s.
    EXPECT_TRUE(status == kExitLeave || status == kExitCarrierLost) << status;
    EXPECT_LT(Clock::now() - s.door.started, std::chrono::seconds(75));
}

// ---------------------------------------------------------------- floods and telnet

TEST(Faults, AWatcherThatNeverReadsDoesNotHoldTheDoor) {
    // A sysop's --attach that hangs (a frozen terminal, a stopped process): the
    // door shows a long bulletin and the news, and ends on time all the same.
    test::TempDir dir, runtime;
    chmod(runtime.path().c_str(), 0700);
    doorFiles(dir, 2000000, 200);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, dir.path(), {{"MORVATH_CONSOLE", "none"}, {"XDG_RUNTIME_DIR", runtime.path()}},
              inheritAs3(sv[0]), {"--line", "fd:3"});
    // Unlike in OnSocket, the test drops its copy of the door's end, so a door that dies early
    // ends the waits below by end of file.
    close(sv[0]);
    Conversation c;
    c.readFd = c.writeFd = sv[1];
    Caller caller{c};
    ASSERT_TRUE(caller.waitFor("Bulletin text")) << door.wait(1000);
    // The connect below is tried once, so the socket has to exist by the time the first bulletin
    // text has arrived.
    std::string sock = runtime.path() + "/morvath/node1.sock";
    int watcher = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path is a short fixed array; a longer path would be cut here and the connect would fail.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(watcher, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << sock;
    ASSERT_EQ(::write(watcher, "attach\n", 7), 7);  // and never a read
    auto t0 = Clock::now();
    ASSERT_TRUE(caller.waitFor("Press [", 0, 30000)) << "the bulletin did not get through";
    // Marks are taken before the key is sent, so the answer cannot slip in ahead of them and an
    // old prompt cannot satisfy the next wait.
    size_t mark = caller.got.size();
    caller.send("x");
    ASSERT_TRUE(caller.waitFor("MORE", mark, 20000));
    mark = caller.got.size();
    caller.send("c");  // the rest of the news at once
    ASSERT_TRUE(caller.waitFor("Press [", mark, 20000));
    caller.send("x");
    ASSERT_TRUE(caller.waitFor("Returning to", mark, 20000));
    EXPECT_EQ(door.wait(10000), kExitLeave);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(40));
    EXPECT_FALSE(std::filesystem::exists(sock)) << "the socket goes with the session";
    close(watcher);
    close(sv[1]);
}

TEST(Faults, TenMebibyteFloodsAtAPromptAndInTheBulletin) {
    for (bool inBulletin : {false, true}) {
        OnSocket s([&](test::TempDir& d) { doorFiles(d, inBulletin ? 2 << 20 : 3000, 10); });
        int caller = s.sv[1];
        std::atomic<bool> stop{false};
        std::thread reader([&] {  // the caller reads everything the door sends
            char buf[65536];
            while (!stop && ::read(caller, buf, sizeof buf) > 0) {
            }
        });
        if (!inBulletin) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // at Any Key
        std::string flood(1 << 20, 'x');
        size_t sent = 0;
        auto end = Clock::now() + std::chrono::seconds(30);
        while (sent < (10u << 20) && Clock::now() < end && !s.door.poll()) {
            ssize_t n = ::send(caller, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The flood's bytes answer the prompts: the door goes back to the BBS.
        EXPECT_EQ(s.door.wait(30000), kExitLeave) << (inBulletin ? "bulletin" : "prompt") << "\n" << s.errors();
        stop = true;
        shutdown(caller, SHUT_RDWR);
        reader.join();
    }
}

TEST(Faults, TelnetCommandsCutAtEveryByte) {
    OnSocket s({}, "telnet-fd:3");
    Conversation& c = s.c;
    Caller caller{c};
    // A terminal-type subnegotiation, option commands and CR NUL, one byte a write.
    const std::string commands("\xff\xfa\x18\x00xterm\xff\xf0\xff\xfb\x1f\xff\xfd\x01\r\x00\xff\xff", 20);
    // One round for each Any Key prompt, after the bulletin and after the ten lines of news.
    for (int prompt = 0; prompt < 2; ++prompt) {
        // The second search starts one character past the first match, since got still holds the
        // first prompt.
        ASSERT_TRUE(caller.waitFor("] To Continue", prompt ? caller.got.find("] To Continue") + 1 : 0))
            << caller.got;
        for (char b : commands) {
            caller.send(std::string(1, b));
            // Writes in quick succession could reach the door as one read; the pause makes it
            // likely that each byte is seen alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_EQ(s.door.wait(10000), kExitLeave);
}

// ---------------------------------------------------------------- signals

TEST(Faults, SignalsEndTheDoorAndLeaveTheBbsDescriptorAsItWas) {
    for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
        OnSocket s;
        Caller caller{s.c};
        ASSERT_TRUE(caller.waitFor("] To Continue")) << sig;
        kill(s.door.pid, sig);
        auto sent = Clock::now();
        int status = s.door.wait(5000);
        // SIGKILL cannot be caught, so there the door has no exit status of its own and wait
        // reports -2.
        EXPECT_EQ(status, sig == SIGKILL ? -2 : kExitCarrierLost) << sig;
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3)) << sig;
        // After SIGKILL the door had no chance to put anything back, so this holds only if it
        // never left a flag changed on the shared socket.
        EXPECT_EQ(fcntl(s.sv[0], F_GETFL), s.flags) << "signal " << sig << ": the BBS's socket flags";
    }
}

// Each way a session ends is logged in its own words, with the whole minutes
// it was in the door: the goodbye, the time running out, a hang-up, a signal,
// the sysop's F8 (from a watcher of the control socket), and a missing news file.
TEST(Faults, EachWayASessionEndsIsLoggedInItsOwnWords) {
    enum class How { Goodbye, TimeUp, HangUp, Sigterm, SysopF8 };
    struct Row {
        const char* name;
        How how;
        int status;
        const char* logged;
    } rows[] = {
        {"the goodbye", How::Goodbye, kExitLeave, "end, goodbye, status 0, 0 min"},
        {"the time runs out", How::TimeUp, kExitLeave, "end, time up, status 0, 0 min"},  // half a minute: 0
        {"the caller hangs up", How::HangUp, kExitCarrierLost, "end, lost carrier, status 4, 0 min"},
        {"SIGTERM", How::Sigterm, kExitCarrierLost, "end, stopped by SIGTERM, status 4, 0 min"},
        {"F8", How::SysopF8, kExitLeave, "end, sent back to the BBS by the sysop (F8), status 0, 0 min"},
    };
    struct Umask {  // the door makes its log as a sysop's usual umask would let it
        mode_t was = umask(022);
        ~Umask() { umask(was); }
    } usual;
    for (const Row& r : rows) {
        test::TempDir runtime;
        chmod(runtime.path().c_str(), 0700);
        OnSocket s(
            [&](test::TempDir& d) {
                if (r.how != How::TimeUp) return;
                doorFiles(d, 3000, 10, 1);  // one minute on line 19
                ::unlink((d.path() + "/MORVATH.TXT").c_str());
            },
            "fd:3", {}, {"--log", runtime.path() + "/door.log"}, {{"XDG_RUNTIME_DIR", runtime.path()}});
        Caller caller{s.c};
        ASSERT_TRUE(caller.waitFor("] To Continue")) << r.name;
        switch (r.how) {
            case How::Goodbye: {
                size_t at = caller.got.size();
                caller.send("x");  // the news, then its Any Key
                ASSERT_TRUE(caller.waitFor("] To Continue", at)) << caller.got.substr(at);
                caller.send("x");
                break;
            }
            case How::TimeUp: {
                caller.send("x");  // on to the news, which is missing: the last Any Key waits out the minute
                break;
            }
            case How::HangUp: close(s.sv[1]); s.sv[1] = -1; break;
            case How::Sigterm: kill(s.door.pid, SIGTERM); break;
            case How::SysopF8: {
                std::string dir = runtime.path() + "/morvath";
                std::string path;
                for (const auto& e : std::filesystem::directory_iterator(dir))
                    if (e.path().extension() == ".sock") path = e.path().string();
                int fd = connectControl(path);
                std::string answer, rest;
                ASSERT_TRUE(fd >= 0 && sendAll(fd, "attach\n") && readLine(fd, &answer, &rest, 5000)) << r.name;
                ASSERT_EQ(answer, "keys");
                ASSERT_TRUE(sendAll(fd, std::string{'K', 0x00, 0x42}));
                s.door.wait(10000);
                close(fd);
                break;
            }
        }
        EXPECT_EQ(s.door.wait(90000), r.status) << r.name;
        std::string log = readFile(runtime.path() + "/door.log");
        struct stat st {};
        ASSERT_EQ(stat((runtime.path() + "/door.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << r.name << ": callers' names are not for every local user";
        EXPECT_NE(log.find(r.logged), std::string::npos) << r.name << ": " << log;
        if (r.how == How::TimeUp)
            EXPECT_NE(log.find("no news: MORVATH.TXT cannot be read"), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("no news"), std::string::npos) << r.name << ": " << log;
    }
}

// ---------------------------------------------------------------- the wall clock

// libfaketime of the door's own architecture, or "" where it is not installed.
std::string fakeTimeLibrary() {
#if defined(__x86_64__)
    const char* arch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
    const char* arch = "aarch64-linux-gnu";
#elif defined(__arm__)
    const char* arch = "arm-linux-gnueabihf";
#else
    const char* arch = "";
#endif
    std::string path = std::string("/usr/lib/") + arch + "/faketime/libfaketime.so.1";
    return MORVATH_EMULATOR[0] == 0 && access(path.c_str(), R_OK) == 0 ? path : "";
}

// The door's wall clock steps (a zone change, a time sync) while its steady clock
// runs true: a caller at Press Any Key is not told off, and a caller whose minute
// runs out is, though the clock went back an hour.
TEST(Faults, WallClockStepsAreNoTimePassed) {
    std::string library = fakeTimeLibrary();
    if (library.empty()) GTEST_SKIP() << "libfaketime (Debian's libfaketime) is not installed for this architecture";
    struct Row {
        const char* name;
        const char* zone;
        const char* before;
        const char* after;
        int minutes;
    } rows[] = {
        {"the spring change", "Europe/Berlin", "@2026-03-29 01:58:00", "@2026-03-29 03:00:30", 30},
        {"a day forward", "UTC", "+0", "+86400", 30},
        {"an hour back, a minute left", "UTC", "+0", "-3600", 1},
    };
    for (const Row& r : rows) {
        test::TempDir clock;
        std::string stamp = clock.path() + "/faketime";
        clock.write("faketime", std::string(r.before) + "\n");
        OnSocket s([&](test::TempDir& d) { doorFiles(d, 3000, 10, r.minutes); }, "fd:3", {}, {},
                   {{"LD_PRELOAD", library},
                    {"FAKETIME_TIMESTAMP_FILE", stamp},
                    {"FAKETIME_NO_CACHE", "1"},
                    {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                    {"TZ", r.zone},
                    {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
        Caller caller{s.c};
        ASSERT_TRUE(caller.waitFor("] To Continue")) << r.name;
        clock.write("faketime", std::string(r.after) + "\n");
        auto stepped = Clock::now();
        if (r.minutes == 1) {
            // Half a minute is left; the clock's hour back gives none of it back.
            EXPECT_TRUE(caller.waitFor("Your Time Has Expired!", 0, 100000)) << r.name << ": " << caller.got;
            EXPECT_EQ(s.door.wait(10000), kExitLeave) << r.name;
            EXPECT_LT(Clock::now() - stepped, std::chrono::seconds(100)) << r.name;
            continue;
        }
        size_t at = caller.got.size();
        caller.send("x");  // the news, then its Any Key
        EXPECT_TRUE(caller.waitFor("News line 10", at)) << r.name << ": " << caller.got.substr(at);
        EXPECT_EQ(caller.got.find("No Response"), std::string::npos) << r.name;
        EXPECT_EQ(caller.got.find("Expired"), std::string::npos) << r.name;
        close(s.sv[1]);
        s.sv[1] = -1;
        EXPECT_EQ(s.door.wait(10000), kExitCarrierLost) << r.name;
    }
}

// Signals the door has no use for end it as SIGTERM does; a file-size limit
// never ends it (the recording stops, said once, and the session goes on).
TEST(Faults, SignalsWithoutAUseEndItAsSigtermDoesAndAFileSizeLimitNever) {
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM}) {
        OnSocket s;
        Caller caller{s.c};
        ASSERT_TRUE(caller.waitFor("] To Continue")) << sig;
        kill(s.door.pid, sig);
        EXPECT_EQ(s.door.wait(5000), kExitCarrierLost) << strsignal(sig);
    }
    test::TempDir records;
    test::TempDir dir;
    doorFiles(dir, 20000, 10);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    RunningDoor door;
    auto inherit = inheritAs3(sv[0]);
    startDoor(door, MORVATH_BINARY, dir.path(), {{"MORVATH_CONSOLE", "none"}},
              [inherit] {
                  rlimit small{4096, 4096};  // bytes: the recording passes it in the bulletin
                  setrlimit(RLIMIT_FSIZE, &small);
                  inherit();
              },
              {"--line", "fd:3", "--record", records.path(), "--log", dir.path() + "/door.log"});
    Conversation c;
    c.readFd = c.writeFd = sv[1];
    c.key = "c";
    std::string got = talk(door, c, 20000);
    EXPECT_EQ(door.wait(10000), kExitLeave) << "signal " << door.endSignal;
    EXPECT_GT(got.size(), 20000u) << "the whole bulletin";
    EXPECT_NE(got.find("Fault BBS"), std::string::npos) << "to the goodbye";
    std::string log = readFile(dir.path() + "/door.log");
    EXPECT_NE(log.find("the session goes on unrecorded"), std::string::npos) << log;
    close(sv[0]);
    close(sv[1]);
}

// A signal the door cannot go on after: the caller's pty (stdio) has its modes
// back, and the door dies of that very signal.
// Under the sanitizers SEGV, BUS and FPE are theirs: they report and exit, the
// terminals put back all the same.
bool sanitizersSignal(int sig) {
#ifdef MORVATH_SANITIZED
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
}

TEST(Faults, AFatalSignalLeavesTheCallersTerminalAsItWas) {
    for (int sig : {SIGXCPU, SIGTRAP, SIGSYS, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        test::TempDir dir;
        doorFiles(dir);
        auto w = wire(Kind::StdioPty);
        int slave = w->fds[1];
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        RunningDoor door;
        startDoor(door, MORVATH_BINARY, dir.path(), w->env, w->child, {"--line", "stdio"});
        Conversation c;
        w->connectCaller(c, dir.path());
        Caller caller{c};
        ASSERT_TRUE(caller.waitFor("] To Continue")) << strsignal(sig);
        termios raw{};
        tcgetattr(slave, &raw);
        EXPECT_EQ(raw.c_lflag & ICANON, 0u) << "raw while the door runs";
        kill(door.pid, sig);
        int status = door.wait(5000);
        if (sanitizersSignal(sig))
            EXPECT_GT(status, 0) << strsignal(sig) << ": the sanitizer's report and exit";
        else
            EXPECT_EQ(door.endSignal, sig) << strsignal(sig);
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << strsignal(sig);
        EXPECT_EQ(after.c_iflag, before.c_iflag) << strsignal(sig);
        EXPECT_EQ(after.c_oflag, before.c_oflag) << strsignal(sig);
    }
}

pid_t doorPidIn(const std::string& dir);

// The same at the sysop's terminal: out of the alternate screen, its modes as
// the shell had them.
TEST(Faults, AFatalSignalLeavesTheSysopsTerminalAsItWas) {
    for (int sig : {SIGXCPU, SIGSEGV, SIGABRT}) {
        test::TempDir dir;
        doorFiles(dir);
        test::DropFile drop;
        drop.line(1) = "COM0:";
        dir.write("DOOR.SYS", drop.text());
        std::string cmd = test::shellQuote(MORVATH_BINARY) + " --no-syslog --screen-dump " + dir.path() +
                          "/screen.txt; stty -a > modes.txt; echo door-ended; sleep 60";
        test::TmuxSession tmux(dir.path(), cmd);
        ASSERT_TRUE(tmux.waitFor("] To Continue")) << tmux.capture();
        EXPECT_EQ(tmux.format("#{alternate_on}"), "1") << "the door's screen";
        pid_t pid = doorPidIn(dir.path());
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        ASSERT_TRUE(tmux.waitFor("door-ended")) << tmux.capture();
        EXPECT_EQ(tmux.format("#{alternate_on}"), "0") << strsignal(sig);
        std::string modes = " " + readFile(dir.path() + "/modes.txt") + " ";
        for (char& ch : modes)
            if (ch == '\n') ch = ' ';
        for (const char* mode : {" icanon ", " echo ", " icrnl ", " opost "})
            EXPECT_NE(modes.find(mode), std::string::npos) << strsignal(sig) << ": " << mode << " in " << modes;
    }
}

TEST(Faults, ASigkillLeavesAStdioPtysFlagsAlone) {
    test::TempDir dir;
    doorFiles(dir);
    auto w = wire(Kind::StdioPty);
    int slave = w->fds[1];
    // Read before the door starts, as the reference for the check after the kill.
    int flags = fcntl(slave, F_GETFL);
    std::map<std::string, std::string> env = w->env;
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, dir.path(), env, w->child, {"--line", "stdio"});
    Conversation c;
    w->connectCaller(c, dir.path());
    Caller caller{c};
    ASSERT_TRUE(caller.waitFor("] To Continue"));
    kill(door.pid, SIGKILL);
    EXPECT_EQ(door.wait(3000), -2);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags);  // still blocking for the BBS (raw mode stays: see README)
}

TEST(Faults, StoppedAndContinuedTheSessionGoesOn) {
    OnSocket s;
    Caller caller{s.c};
    ASSERT_TRUE(caller.waitFor("] To Continue"));
    kill(s.door.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    caller.send("x");  // typed while the door is stopped
    kill(s.door.pid, SIGCONT);
    // Nothing is missed by marking this late: got grows only in pump, so whatever the door has
    // sent since is still in the socket.
    size_t at = caller.got.size();
    ASSERT_TRUE(caller.waitFor("] To Continue", at)) << caller.got.substr(at);
    caller.send("x");
    EXPECT_EQ(s.door.wait(10000), kExitLeave);
}

TEST(Faults, SigtermWhileConnectWaitsForABridgeThatNeverAnswers) {
    test::TempDir dir;
    doorFiles(dir);
    // A listener that never accepts, its backlog already full: a connect to it waits.
    int port = 0;
    int lsn = loopbackListener(0, &port);
    ASSERT_GE(lsn, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because once the queue is full a connect would hang the test itself. The
        // results are ignored: the attempts only have to take up the queue, and they stay open
        // until the end.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::string wiring = "connect:127.0.0.1:" + std::to_string(port);
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, dir.path(), {{"MORVATH_CONSOLE", "none"}}, nullptr, {"--line", wiring});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Shows that the door really is waiting in its connect; otherwise the signal would be tested
    // against a door that had already given up.
    ASSERT_FALSE(door.poll()) << "the connect should still wait: " << readFile(dir.path() + "/stderr.txt");
    kill(door.pid, SIGTERM);
    auto sent = Clock::now();
    EXPECT_EQ(door.wait(5000), kExitCarrierLost);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
    for (int f : fillers) close(f);
    close(lsn);
}

// ---------------------------------------------------------------- odd files

TEST(Faults, OddFilesNeverHoldTheDoor) {
    struct Row {
        const char* name;
        std::function<void(test::TempDir&)> make;
        int status;
        // Given to talk and to wait in turn, so a row may take up to about twice this.
        int boundMs;
    };
    // Nobody opens the other end, so an ordinary blocking open for reading would wait for ever.
    // The old file goes first because mkfifo fails on an existing name.
    auto fifo = [](test::TempDir& d, const char* f) {
        std::filesystem::remove(d.path() + "/" + f);
        mkfifo((d.path() + "/" + f).c_str(), 0644);
    };
    // A directory can be opened for reading, but reading from it fails, so the error comes later
    // than for a missing file.
    auto folder = [](test::TempDir& d, const char* f) {
        std::filesystem::remove(d.path() + "/" + f);
        std::filesystem::create_directory(d.path() + "/" + f);
    };
    // /dev/zero never ends and holds no line break, so reading to the end of the file or of the
    // line would not finish.
    auto device = [](test::TempDir& d, const char* f) {
        std::filesystem::remove(d.path() + "/" + f);
        std::filesystem::create_symlink("/dev/zero", d.path() + "/" + f);
    };
    // Odd bulletins and news still give a normal session, while an unusable drop file or
    // MORVATH.CNF ends the door with its own status.
    const Row rows[] = {
        {"bulletin a FIFO", [&](test::TempDir& d) { fifo(d, "MORVATH.ANS"); }, kExitLeave, 10000},
        {"news a directory", [&](test::TempDir& d) { folder(d, "MORVATH.TXT"); }, kExitLeave, 10000},
        {"bulletin a device", [&](test::TempDir& d) { device(d, "MORVATH.ANS"); }, kExitLeave, 10000},
        {"drop file a FIFO", [&](test::TempDir& d) { fifo(d, "DOOR.SYS"); }, kExitNoDropFile, 3000},
        {"drop file a device", [&](test::TempDir& d) { device(d, "DOOR.SYS"); }, kExitNoDropFile, 3000},
        {"MORVATH.CNF a directory", [&](test::TempDir& d) { folder(d, "MORVATH.CNF"); }, kExitNoConfig, 9000},
        // Too short for any drop file, or none at all: said, not run as a session of nobody.
        {"drop file truncated", [](test::TempDir& d) { d.write("DOOR.SYS", "COM1:\r\n19200\r\n"); }, kExitNoDropFile, 3000},
        {"drop file of another kind", [](test::TempDir& d) { d.write("DOOR.SYS", "hello world\n"); }, kExitNoDropFile, 3000},
    };
    for (const Row& r : rows) {
        OnSocket s(r.make);
        s.c.key = "c";  // answers Any Key and MORE alike
        talk(s.door, s.c, r.boundMs);
        EXPECT_EQ(s.door.wait(r.boundMs), r.status) << r.name << ": " << s.errors();
        if (r.status == kExitNoDropFile) {
            // rfind with position 0 is a starts-with test: the message must begin with the
            // program's name and also hold the full path.
            EXPECT_TRUE(s.errors().rfind("morvath: ", 0) == 0 && s.errors().find(s.dir.path() + "/DOOR.SYS") != std::string::npos)
                << r.name << ": one line naming the file: " << s.errors();
        }
    }
}

// A drop file costs what the door reads of it: 52 good lines, then 20 MB of short
// lines (CR LF and LF alike), and of a single line of 20 MB.
TEST(Faults, AHugeDropFileCostsOnlyItsLines) {
    // Written a block at a time: the door's peak memory counts the test's until exec.
    const std::pair<const char*, std::string> tails[] = {
        {"LF lines", std::string(1 << 16, '\n')}, {"CR LF lines", "x\r\n"}, {"one line", std::string(1 << 16, 'x')}};
    // What the door takes with a drop file of the usual size (with the emulator, under one).
    long usual = 0;
    {
        OnSocket s([](test::TempDir&) {});
        s.c.key = "c";
        talk(s.door, s.c, 20000);
        EXPECT_EQ(s.door.wait(20000), kExitLeave) << s.errors();
        usual = s.door.peakKb;
    }
    for (const auto& [name, block] : tails) {
        OnSocket s([&](test::TempDir& d) {
            std::ofstream out(d.path() + "/DOOR.SYS", std::ios::binary | std::ios::app);
            for (size_t n = 0; n < (20u << 20); n += block.size()) out << block;
        });
        s.c.key = "c";
        std::string got = talk(s.door, s.c, 20000);
        EXPECT_EQ(s.door.wait(20000), kExitLeave) << name << ": " << s.errors();
        EXPECT_NE(got.find("John"), std::string::npos) << name << ": the session goes on as usual";
#ifndef MORVATH_SANITIZED
        EXPECT_LT(s.door.peakKb, usual + 8 * 1024) << name << ": KiB, and " << usual << " with the usual drop file";
#endif
    }
}

TEST(Faults, HugeFilesAndFilesChangedWhileShown) {
    {  // a 64 MiB bulletin: streamed, and a hang-up in it is noticed at once
        // Growing the file this way fills it with zero bytes after the text, without the test
        // having to build 64 MiB in memory.
        OnSocket s([](test::TempDir& d) { std::filesystem::resize_file(d.path() + "/MORVATH.ANS", 64u << 20); });
        Caller caller{s.c};
        while (caller.got.size() < (1u << 20) && caller.pump(1000)) {
        }
        // Shutdown hangs up but keeps the descriptor, which OnSocket closes later. With about 1
        // MiB of 64 read, the door is still in the middle of the file.
        shutdown(s.sv[1], SHUT_RDWR);
        EXPECT_EQ(s.door.wait(5000), kExitCarrierLost);
    }
    {  // the news text truncated, and the bulletin replaced, while they are shown
        OnSocket s([](test::TempDir& d) { doorFiles(d, 200000, 4000); });
        Caller caller{s.c};
        ASSERT_TRUE(caller.waitFor("Bulletin text"));
        s.dir.write("MORVATH.ANS.new", "replaced\r\n");
        // A rename swaps the name in one step: a door that has the old file open keeps reading the
        // old contents.
        std::filesystem::rename(s.dir.path() + "/MORVATH.ANS.new", s.dir.path() + "/MORVATH.ANS");
        ASSERT_TRUE(caller.waitFor("] To Continue"));
        caller.send("x");
        ASSERT_TRUE(caller.waitFor("ontinous"));
        // Cut in place, unlike the bulletin: the file the door is showing shrinks to its first
        // four lines of 25 bytes, so the door's position may now lie past the end.
        std::filesystem::resize_file(s.dir.path() + "/MORVATH.TXT", 100);
        caller.send("c");
        size_t at = caller.got.size();
        ASSERT_TRUE(caller.waitFor("] To Continue", at)) << caller.got.substr(at, 400);
        caller.send("x");
        EXPECT_EQ(s.door.wait(10000), kExitLeave);
    }
}

// ---------------------------------------------------------------- the sysop's terminal

long cpuTicks(pid_t pid) {
    // Processor time used by the process, user and system together, in clock ticks; -1 if its stat
    // entry cannot be parsed, as when the process is gone.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself hold spaces or brackets, so fields are
    // counted from the last closing one.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Skipping the bracket and a space leaves the state letter, field 3, as the first word; user
    // time is field 14 and system time field 15.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

pid_t doorPidIn(const std::string& dir) {
    for (int i = 0; i < 200; ++i) {
        std::istringstream pids(test::shellOutput("pgrep -f -- '--screen-dump " + dir + "/screen.txt' || true"));
        for (std::string pid; pids >> pid;)
            if (std::string comm = readFile("/proc/" + pid + "/comm");
                comm == "morvath\n" || (MORVATH_EMULATOR[0] && comm == std::string(MORVATH_EMULATOR) + "\n"))
                return pid_t(std::stoi(pid));  // the door, or the emulator running it
        usleep(20000);
    }
    return -1;
}

TEST(Faults, TheSysopsTerminalHangsUpDuringTheShellTheDoorStaysQuietAndGoesOn) {
    test::TempDir dir;
    doorFiles(dir, 3000, 10);
    int port = 0;
    int lsn = loopbackListener(1, &port);
    ASSERT_GE(lsn, 0);
    std::string cmd = test::shellQuote(MORVATH_BINARY) + " --console tty --shell /bin/sh --line connect:127.0.0.1:" +
                      std::to_string(port) + " --log " + dir.path() + "/log --screen-dump " +
                      dir.path() + "/screen.txt";
    // Held by pointer so that the session can be ended in the middle of the test.
    auto tmux = std::make_unique<test::TmuxSession>(dir.path(), cmd);
    pollfd p{lsn, POLLIN, 0};
    // Bounds the wait for the door's call to 10 s; accept4 alone would block for ever if the door
    // never started.
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    int fd = accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    Conversation c;
    c.readFd = c.writeFd = fd;
    Caller caller{c};
    ASSERT_TRUE(caller.waitFor("] To Continue"));
    // The door is started through tmux and is no child of the test, so its pid has to be searched
    // for.
    pid_t pid = doorPidIn(dir.path());
    ASSERT_GT(pid, 0);
    tmux->sendKeys("F5");
    ASSERT_TRUE(caller.waitFor("Has Exited To Dos"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux.reset();  // the sysop's tmux session goes away
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long before = cpuTicks(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    long after = cpuTicks(pid);
    // A door that has already ended gives -1 and passes this part; only one still running must be
    // quiet and go on serving the caller.
    if (before >= 0 && after >= 0) {  // still running: quiet, and the caller still served
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Ticks to seconds, then to a share of the time elapsed: at 100 ticks a second, 20 ticks
        // over 4 s are 0.05, which is already too much.
        double share = double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
        EXPECT_LT(share, 0.05) << "of a core";
        size_t at = caller.got.size();
        caller.send("x");
        EXPECT_TRUE(caller.waitFor("News line", at)) << caller.got.substr(at);
        caller.send("x");
        EXPECT_TRUE(caller.waitFor("Returning to", at));
    }
    // Signal 0 sends nothing and only asks whether the process exists. Since the door is not a
    // child it cannot be waited for, so it is polled for about 5 s.
    for (int i = 0; i < 250 && kill(pid, 0) == 0; ++i) usleep(20000);
    EXPECT_NE(kill(pid, 0), 0) << "the door ended";
    close(fd);
    close(lsn);
}

}  // namespace
}  // namespace morvath
