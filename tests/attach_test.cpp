// The sysop of a headless node: the built door with its caller on a socket, and
// `morvath --who` and `morvath --attach` run as a sysop would, attach in tmux.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "serial_caller.h"
#include "support/socket_caller.h"
#include "support/test_door.h"
#include "support/tmux.h"
#include "headless_node.h"
#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "pc/bios/keyboard.h"

namespace morvath {
namespace {

using test::TmuxSession;

std::string socketIn(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sock") return e.path().string();
    return {};
}

TEST(Attach, WhoListsTheSessionAndTheWatcherTypesInTheChat) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();

    std::string who = n.sysop("--who");
    EXPECT_NE(who.find("JOHN SMITH"), std::string::npos) << who;
    EXPECT_NE(who.find("Press Any Key"), std::string::npos) << who;
    EXPECT_NE(who.find("60 min"), std::string::npos) << who;

    struct stat dir{}, sock{};
    std::string path = socketIn(n.sockets);
    ASSERT_EQ(stat(n.sockets.c_str(), &dir), 0);
    ASSERT_EQ(stat(path.c_str(), &sock), 0) << path;
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(sock.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(sock.st_mode));

    TmuxSession watch(n.bbs.path(), n.attachCommand());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(watch.waitFor("JOHN SMITH", 2000)) << watch.capture();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_NE(watch.row(23).find("JOHN SMITH"), std::string::npos) << watch.capture();  // the status row
    EXPECT_NE(watch.capture().find("Press [Any Key] To Continue"), std::string::npos) << watch.capture();

    watch.sendKeys("F10");
    ASSERT_NE(n.caller->waitFor("Hi, This is JIM ADAMS"), std::string::npos) << n.caller->received();
    size_t mark = n.caller->received().size();
    watch.sendLiteral("abc");
    // Keys that reach the chat one at a time each come with the sysop's colour:
    // the caller's screen shows them together.
    EXPECT_NE(n.caller->waitFor("c", mark), std::string::npos) << n.caller->received();
    EXPECT_NE(n.caller->screenText().find("abc"), std::string::npos) << n.caller->received();
    ASSERT_TRUE(watch.waitFor("abc")) << watch.capture();
    EXPECT_NE(n.sysop("--who").find("chat"), std::string::npos);
    watch.sendKeys("Escape");  // the chat ends

    watch.sendKeys("F5");  // the shell stays at the door's own terminal
    EXPECT_TRUE(watch.waitFor("F5 (the shell) works only")) << watch.capture();

    watch.sendKeys("C-]");
    ASSERT_TRUE(watch.waitFor("left node 1 running")) << watch.capture();
    EXPECT_FALSE(n.door.poll()) << "the door goes on";
    EXPECT_NE(n.sysop("--who").find("JOHN SMITH"), std::string::npos);

    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
    EXPECT_EQ(socketIn(n.sockets), "") << "the socket goes with the session";
    EXPECT_NE(n.sysop("--who").find("no sessions"), std::string::npos);
}

// A peer of the control socket speaking the protocol itself, as any program of
// the door's user could: what --attach refuses, the door refuses too.
int rawPeer(const std::string& path, const std::string& ask = "attach", const std::string& answer = "keys\n") {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    std::string line = ask + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        close(fd);
        return -1;
    }
    std::string got;
    char c = 0;
    while (got.size() < answer.size() && read(fd, &c, 1) == 1) got.push_back(c);
    if (got != answer) {
        close(fd);
        return -1;
    }
    return fd;
}
int rawWatcher(const std::string& path) { return rawPeer(path); }

// The door's screen text as the caller's terminal shows it, once it holds text.
bool callerScreenHas(SocketCaller& caller, const std::string& text, int timeoutMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (caller.screenText().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        caller.pump(100);
    }
    return true;
}

std::string key(char c) { return std::string{'K', c, char(keyWordForChar(uint8_t(c)) >> 8)}; }

// A peer that asked to "watch" never types, whatever it sends; the one that
// holds the keys types, and a burst of 40 keys (past the PC keyboard's 15)
// reaches the caller whole and in order.
TEST(Attach, OnlyTheKeysHolderTypesAndABurstArrivesWhole) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    int watcher = rawPeer(path, "watch", "view\n");
    int keys = rawPeer(path, "attach", "keys\n");
    ASSERT_GE(watcher, 0);
    ASSERT_GE(keys, 0);
    const char f10[] = {'K', 0x00, 0x44};
    ASSERT_EQ(write(keys, f10, 3), 3);
    size_t greeting = n.caller->waitFor("Hi, This is");
    ASSERT_NE(greeting, std::string::npos) << n.caller->received();
    ASSERT_EQ(write(watcher, key('q').data(), 3), 3);
    ASSERT_EQ(write(keys, key('7').data(), 3), 3);  // read after the watcher's, in the same look or a later one
    ASSERT_NE(n.caller->waitFor("7", greeting), std::string::npos) << n.caller->received();
    EXPECT_EQ(n.caller->received().find('q', greeting), std::string::npos) << "a watcher's key was pressed";

    const std::string burst = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    std::string all;
    for (char c : burst) all += key(c);
    ASSERT_EQ(write(keys, all.data(), all.size()), ssize_t(all.size()));
    EXPECT_TRUE(callerScreenHas(*n.caller, "7" + burst)) << n.caller->screenText();
    close(watcher);
    close(keys);
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// The keys pass to the next sysop the moment their holder lets go: one that
// asks right after the other closed is never told another has them.
TEST(Attach, TheKeysPassAtOnceWhenTheirHolderLetsGo) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    for (int round = 0; round < 60; ++round) {
        int holder = rawPeer(path, "attach", "keys\n");
        ASSERT_GE(holder, 0) << "round " << round << ": the keys were still counted as the last holder's";
        close(holder);
    }
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// However many peers come at once, no more than sixteen are served together:
// the rest wait in the queue or are told the socket is busy.
TEST(Attach, ABurstOfPeersIsServedSixteenAtATime) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    std::vector<int> peers;
    for (int i = 0; i < 24; ++i) {
        int fd = connectControl(path);
        if (fd < 0) continue;  // the queue full: not served, as it should be
        (void)!write(fd, "watch\n", 6);
        peers.push_back(fd);
    }
    int served = 0, busy = 0;
    for (int fd : peers) {
        std::string answer, rest;
        if (readLine(fd, &answer, &rest, served + busy == 0 ? 5000 : 500)) {
            served += answer == "view";
            busy += answer.rfind("busy", 0) == 0;
        }
    }
    EXPECT_LE(served, 16) << busy << " told busy";
    EXPECT_GE(served, 1);
    for (int fd : peers) close(fd);
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// The control directory is used only while it is a directory of this user's
// alone, looked at as it is: a link to one (even one of ours) is not followed,
// and one of another user's, however private, is not ours. A private one
// beside it is made instead.
TEST(Attach, AControlDirectoryThatIsALinkOrAnotherUsersIsNotUsed) {
    struct Runtime {  // XDG_RUNTIME_DIR for this process, put back after
        test::TempDir dir;
        std::string was = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        Runtime() { setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
        ~Runtime() {
            if (was.empty()) unsetenv("XDG_RUNTIME_DIR");
            else setenv("XDG_RUNTIME_DIR", was.c_str(), 1);
        }
    };
    {
        Runtime r;
        chmod(r.dir.path().c_str(), 0700);
        std::string ours = r.dir.path() + "/ours";
        ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
        ASSERT_EQ(symlink(ours.c_str(), (r.dir.path() + "/morvath").c_str()), 0);
        std::string why;
        std::string dir = controlDirectory(true, &why);
        EXPECT_NE(dir, r.dir.path() + "/morvath") << "a link was followed";
        EXPECT_EQ(dir.rfind(r.dir.path() + "/morvath.", 0), 0u) << dir << " " << why;
    }
    if (std::string no = test::noSecondUser(); !no.empty()) {
        std::printf("another user's directory: skipped, %s\n", no.c_str());
        return;
    }
    Runtime r;
    chmod(r.dir.path().c_str(), 0755);
    std::string theirs = r.dir.path() + "/morvath";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    std::string why;
    std::string dir = controlDirectory(true, &why);
    EXPECT_NE(dir, theirs) << "another user's directory was taken for ours";
    EXPECT_EQ(dir.rfind(theirs + ".", 0), 0u) << dir << " " << why;
}

// A request the socket does not know ends the connection: it is served as nothing.
TEST(Attach, AnUnknownRequestIsServedAsNothing) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    for (const char* ask : {"bogus", "watching", "Attach", "who2"}) {
        int fd = connectControl(path);
        ASSERT_GE(fd, 0);
        std::string line = std::string(ask) + "\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
        std::string got;
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        for (ssize_t k = 1; k > 0 && poll(&p, 1, 5000) > 0;) {  // to its end, or 5 s of nothing
            k = read(fd, buf, sizeof buf);
            if (k > 0) got.append(buf, size_t(k));
        }
        EXPECT_EQ(got, "") << ask;
        close(fd);
    }
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Sixteen peers are served at once; the seventeenth is not, until one leaves.
TEST(Attach, TheSeventeenthPeerWaitsUntilOneLeaves) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    std::vector<int> peers;
    for (int i = 0; i < 16; ++i) {
        peers.push_back(rawPeer(path, "watch", "view\n"));
        ASSERT_GE(peers.back(), 0) << i;
    }
    int late = connectControl(path);
    ASSERT_GE(late, 0);
    ASSERT_EQ(write(late, "watch\n", 6), 6);
    pollfd p{late, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1500), 0) << "served while sixteen are";
    close(peers.back());
    peers.pop_back();
    std::string answer, rest;
    EXPECT_TRUE(readLine(late, &answer, &rest, 10000));
    EXPECT_EQ(answer, "view");
    close(late);
    for (int fd : peers) close(fd);
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

// Another user made the control directory first in a shared TMPDIR (doors
// without XDG_RUNTIME_DIR): the door makes a private one beside it, and --who
// finds the session there.
TEST(Attach, AControlDirectoryAnotherUserMadeNeverTurnsMonitoringOff) {
    if (std::string why = test::noSecondUser(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir shared;
    chmod(shared.path().c_str(), 01777);
    std::string squat = shared.path() + "/morvath-" + std::to_string(geteuid());
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(mkdir(squat.c_str(), 0777) == 0 && chmod(squat.c_str(), 0777) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's directory";
    Node n("JOHN SMITH", false, nullptr, {}, shared.path());
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string who = test::shellOutput("env -u XDG_RUNTIME_DIR TMPDIR=" + test::shellQuote(shared.path()) + " " +
                                        test::shellQuote(MORVATH_BINARY) + " --who 2>&1");
    EXPECT_NE(who.find("JOHN SMITH"), std::string::npos) << who;
    struct stat st {};
    ASSERT_EQ(lstat(squat.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << "the other user's directory is left as it is";
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

TEST(Attach, TheShellKeyIsNeverTakenFromAWatcher) {
    test::TempDir bbs, runtime;
    std::filesystem::copy(MORVATH_SOURCE_DIR "/examples/demo-bbs", bbs.path(), std::filesystem::copy_options::recursive);
    bbs.write("DOOR.SYS", caller::dropFile("COM0:"));
    bbs.write("shell.sh", "#!/bin/sh\ntouch " + test::shellQuote(bbs.path() + "/shell-ran") + "\n");
    chmod((bbs.path() + "/shell.sh").c_str(), 0700);
    chmod(runtime.path().c_str(), 0700);
    std::string log = bbs.path() + "/morvath.log";
    // Local mode: the sysop's console with its hot keys is this pane.
    TmuxSession door(bbs.path(), "XDG_RUNTIME_DIR=" + test::shellQuote(runtime.path()) + " " +
                                     test::shellQuote(MORVATH_BINARY) + " --shell ./shell.sh --log " +
                                     test::shellQuote(log) + " --no-syslog; echo door-ended; sleep 60");
    ASSERT_TRUE(door.waitFor("Press [Any Key] To Continue")) << door.capture();
    int fd = rawWatcher(socketIn(runtime.path() + "/morvath"));
    ASSERT_GE(fd, 0);
    const char f5[] = {'K', 0x00, 0x3F}, ctrlF5[] = {'K', 0x00, 0x62}, c[] = {'K', 'c', 0x2E};
    ASSERT_EQ(write(fd, f5, 3), 3);
    ASSERT_EQ(write(fd, ctrlF5, 3), 3);
    ASSERT_EQ(write(fd, c, 3), 3);  // a key a watcher may press: answers the prompt
    EXPECT_TRUE(door.waitFor("MORE")) << "the session goes on: " << door.capture();
    door.sendLiteral("c");  // the rest of the news
    EXPECT_TRUE(door.waitFor("Thanks for calling!")) << door.capture();
    door.sendLiteral("x");  // its Press Any Key
    EXPECT_TRUE(door.waitFor("door-ended")) << door.capture();
    close(fd);
    EXPECT_FALSE(std::filesystem::exists(bbs.path() + "/shell-ran")) << "a shell ran for a watcher";
    EXPECT_EQ(door.capture().find("Has Exited To Dos"), std::string::npos) << door.capture();
    EXPECT_NE(caller::readFile(log).find("2 key(s) from watchers dropped"), std::string::npos) << caller::readFile(log);
}

// Nothing beside a session holds it or its node: a stopped session with eight
// peers that never speak is "not answering" for --who, a new door for its node
// starts at once and ends at SIGTERM, and the silent peers are dropped once it
// runs again.
TEST(Attach, AStoppedSessionWithSilentPeersHoldsNothing) {
    using Clock = std::chrono::steady_clock;
    Node stopped;
    ASSERT_NE(stopped.caller->waitFor("Any Key"), std::string::npos) << stopped.caller->received();
    std::string path = socketIn(stopped.sockets);
    ASSERT_EQ(kill(stopped.door.pid, SIGSTOP), 0);
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
        silent.push_back(fd);
    }

    auto t0 = Clock::now();
    std::string who = stopped.sysop("--who");
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_NE(who.find("not answering"), std::string::npos) << who;
    EXPECT_NE(who.find(" " + std::to_string(stopped.door.pid)), std::string::npos) << "its pid: " << who;
    std::string json = stopped.sysop("--who --json");
    EXPECT_NE(json.find("\"pid\": " + std::to_string(stopped.door.pid) + ","), std::string::npos) << json;
    EXPECT_NE(json.find("\"answering\": false"), std::string::npos) << json;

    t0 = Clock::now();
    Node next("MARY JONES", true, &stopped);
    EXPECT_NE(next.caller->waitFor("Any Key", 0, 5000), std::string::npos) << next.caller->received();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    who = stopped.sysop("--who");
    EXPECT_NE(who.find("MARY JONES"), std::string::npos) << who;
    t0 = Clock::now();
    kill(next.door.pid, SIGTERM);
    EXPECT_EQ(next.door.wait(2000), 4);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(std::filesystem::exists(path)) << "the stopped session keeps its socket";

    ASSERT_EQ(kill(stopped.door.pid, SIGCONT), 0);
    for (int fd : silent) {  // dropped a few seconds after they came in
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 10000), 1);
        char c;
        EXPECT_EQ(read(fd, &c, 1), 0);
        close(fd);
    }
    EXPECT_NE(stopped.sysop("--who").find("JOHN SMITH"), std::string::npos) << "it answers again";
    t0 = Clock::now();
    kill(stopped.door.pid, SIGTERM);
    EXPECT_EQ(stopped.door.wait(2000), 4);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

// Two sessions on node 1 (two BBSes of one user, or WWIV nodes that all say
// 1): --who lists both with their pids, as a table and as JSON; --attach 1 asks
// which one; --attach PID names one without the menu; a node nobody runs on has
// an exit status of its own.
TEST(Attach, WhenNodeNumbersRepeatTheSysopChooses) {
    Node first("ALICE SMITH");
    Node second("BOB JONES", true, &first);
    ASSERT_NE(first.caller->waitFor("Any Key"), std::string::npos) << first.caller->received();
    ASSERT_NE(second.caller->waitFor("Any Key"), std::string::npos) << second.caller->received();

    std::string who = first.sysop("--who");
    EXPECT_NE(who.find(std::to_string(first.door.pid)), std::string::npos) << who;
    EXPECT_NE(who.find(std::to_string(second.door.pid)), std::string::npos) << who;
    // Aligned: every row's minutes stand under the LEFT heading.
    size_t left = who.find("LEFT");
    for (size_t at = who.find('\n'); at != std::string::npos && at + 1 < who.size(); at = who.find('\n', at + 1))
        EXPECT_EQ(who.compare(at + 1 + left, 6, "60 min"), 0) << who;
    std::string json = first.sysop("--who --json");
    EXPECT_EQ(json.front(), '[') << json;
    for (const Node* n : {&first, &second}) {
        EXPECT_NE(json.find("\"pid\": " + std::to_string(n->door.pid)), std::string::npos) << json;
    }
    for (const char* field : {"\"node\": 1", "\"caller\": \"ALICE SMITH\"", "\"line\": \"fd\"",
                              "\"minutes_left\": 60", "\"at\": \"Press Any Key\"", "\"since\": "})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;

    TmuxSession menu(first.bbs.path(), first.attachCommand("1"));
    ASSERT_TRUE(menu.waitFor("Watch which one (1-2)?")) << menu.capture();
    EXPECT_NE(menu.capture().find("ALICE SMITH"), std::string::npos) << menu.capture();
    EXPECT_NE(menu.capture().find("BOB JONES"), std::string::npos) << menu.capture();
    EXPECT_NE(menu.capture().find("DROP FILE"), std::string::npos) << menu.capture();
    std::string screen = menu.capture();
    size_t bob = screen.find("BOB JONES");
    size_t rowStart = screen.rfind('\n', bob) + 1;
    menu.sendLiteral(std::string(1, screen[screen.find(')', rowStart) - 1]));  // his row's number
    menu.sendKeys("Enter");
    EXPECT_TRUE(menu.waitFor("BOB JONES")) << menu.capture();
    menu.sendKeys("C-]");
    EXPECT_TRUE(menu.waitFor("left node 1 running")) << menu.capture();

    TmuxSession byPid(first.bbs.path(), first.attachCommand(std::to_string(first.door.pid)));
    EXPECT_TRUE(byPid.waitFor("ALICE SMITH")) << byPid.capture();
    EXPECT_EQ(byPid.capture().find("Watch which one"), std::string::npos) << byPid.capture();
    byPid.sendKeys("C-]");
    EXPECT_TRUE(byPid.waitFor("left node 1 running")) << byPid.capture();

    int rc = std::system((first.env() + test::shellQuote(MORVATH_BINARY) + " --attach 9 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 69);
    first.caller->hangUp();
    second.caller->hangUp();
    EXPECT_EQ(first.door.wait(10000), 4);
    EXPECT_EQ(second.door.wait(10000), 4);
}

TEST(Attach, TheWatcherSeesHowTheSessionEndedAndASecondOneOnlyWatches) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    TmuxSession first(n.bbs.path(), n.attachCommand());
    ASSERT_TRUE(first.waitFor("JOHN SMITH")) << first.capture();
    TmuxSession second(n.bbs.path(), n.attachCommand());
    ASSERT_TRUE(second.waitFor("Watching only")) << second.capture();
    second.sendLiteral("x");  // not the caller's Press Any Key answer
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(n.sysop("--who").find("Press Any Key"), std::string::npos);

    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
    for (TmuxSession* w : {&first, &second}) {
        EXPECT_TRUE(w->waitFor("node 1: the caller hung up")) << w->capture();
        EXPECT_TRUE(w->waitFor("attach-ended")) << w->capture();
    }
}

TEST(Attach, PeersOfAnotherUserAreRefusedAndDeadSessionsCleanedUp) {
    Node n;
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string path = socketIn(n.sockets);
    ASSERT_FALSE(path.empty());

    if (std::string why = test::noSecondUser(); !why.empty()) {
        std::printf("the second user's part skipped: %s\n", why.c_str());
    } else {
        // Opened up by hand, the way a careless chmod would: the door still asks
        // who is calling and answers only its own user.
        chmod(n.runtime.path().c_str(), 0755);
        chmod(n.sockets.c_str(), 0755);
        chmod(path.c_str(), 0666);
        int sv[2];
        ASSERT_EQ(pipe(sv), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::string why = std::string("connect: ") + std::strerror(errno);
                (void)!write(sv[1], why.data(), why.size());
                _exit(4);
            }
            // The door may have refused and closed already: no SIGPIPE for that.
            (void)!send(fd, "who\n", 4, MSG_NOSIGNAL);
            char buf[256] = {};
            ssize_t got = read(fd, buf, sizeof buf - 1);
            (void)!write(sv[1], buf, got > 0 ? size_t(got) : 0);
            _exit(0);
        }
        close(sv[1]);
        char buf[256] = {};
        ssize_t got = read(sv[0], buf, sizeof buf - 1);
        close(sv[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << "the other user's peer could not connect: status " << st << ", " << std::string(buf, got > 0 ? size_t(got) : 0);
        std::string answer(buf, got > 0 ? size_t(got) : 0);
        EXPECT_EQ(answer.find("JOHN SMITH"), std::string::npos) << answer;
        EXPECT_NE(answer.find("refused"), std::string::npos) << answer;
        chmod(n.sockets.c_str(), 0700);
        chmod(path.c_str(), 0600);
        // A directory that is not private is not used at all.
        chmod(n.sockets.c_str(), 0755);
        EXPECT_NE(n.sysop("--who").find("not a directory private"), std::string::npos);
        chmod(n.sockets.c_str(), 0700);
    }

    // A session killed outright leaves its socket; --who skips and removes it.
    std::string dead = n.sockets + "/node7.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", dead.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);  // bound, never listening: what a dead session leaves
    std::string who = n.sysop("--who");
    EXPECT_NE(who.find("JOHN SMITH"), std::string::npos) << who;
    EXPECT_EQ(who.find("\n7 "), std::string::npos) << who;
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_NE(n.sysop("--attach 9").find("no session on node 9 (nor of door pid 9) is running"), std::string::npos);
}

TEST(Attach, ADoorStartedWithoutTheLoginsRuntimeDirectoryIsFoundAllTheSame) {
    Node n("JOHN SMITH", false);
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    EXPECT_TRUE(std::filesystem::exists(n.runtime.path() + "/morvath-" + std::to_string(geteuid())));
    std::string who = n.sysop("--who");
    EXPECT_NE(who.find("JOHN SMITH"), std::string::npos) << who;
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

TEST(Attach, WhoShowsACallersNameWithoutItsControlBytes) {
    Node n("EVIL\x1b]0;owned\x07\x9b" "2J\x82T");
    ASSERT_NE(n.caller->waitFor("Any Key"), std::string::npos) << n.caller->received();
    std::string who = n.sysop("--who");
    EXPECT_EQ(who.find('\x1b'), std::string::npos) << who;
    EXPECT_EQ(who.find('\x07'), std::string::npos) << who;
    EXPECT_EQ(who.find("\x9b" "2J"), std::string::npos) << who;  // 9Bh is CP437 cent, shown as one
    EXPECT_NE(who.find("EVIL?]0;owned?\xc2\xa2" "2J\xc3\xa9T"), std::string::npos) << who;
    n.caller->hangUp();
    EXPECT_EQ(n.door.wait(10000), 4);
}

}  // namespace
}  // namespace morvath
