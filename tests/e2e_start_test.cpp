// The built door as a multi-node BBS starts it: options, DOOR32.SYS with the
// socket handle, nodes side by side from one door directory, and failed starts
// that tell the sysop why without a word to the caller. Each row has a time bound.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>

#include <filesystem>
#include <set>
#include <thread>

#include "serial_caller.h"
#include "support/tmux.h"

namespace morvath {
namespace {

using namespace caller;
using test::shellQuote;
namespace fs = std::filesystem;

// The exit status for a command line the door cannot use: an unknown option, or a --dir that does
// not exist. It is the same number as EX_USAGE in sysexits.h.
constexpr int kExitUsage = 64;

// A door directory with a short bulletin and news text (no MORE prompt).
struct DoorDir {
    std::string path;
    // mkdtemp writes the unique name over the X's, so it needs a writable buffer and not a
    // literal. The news is two lines long, which keeps a session free of MORE prompts.
    DoorDir() {
        std::string tmpl = (fs::temp_directory_path() / "morvath-start-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        writeFile(path + "/MORVATH.CNF", ".\r\nTest BBS\r\n");
        writeFile(path + "/MORVATH.ANS", "\x1b[0;1;33mNEWS\r\n");
        writeFile(path + "/MORVATH.ASC", "NEWS\r\n");
        writeFile(path + "/MORVATH.TXT", "First line of news.\r\nSecond.\r\n");
    }
    // Takes everything below the directory with it. What a test puts beside the directory it has
    // to remove itself.
    ~DoorDir() { fs::remove_all(path); }
    // Names in the top directory only, as a set, so that two listings compare equal whatever order
    // the file system gives.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path)) names.insert(e.path().filename().string());
        return names;
    }
};

std::string door32(int type, int handle, const std::string& name, int node) {
    return std::to_string(type) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nTest BBS 1.0\r\n" +
           std::to_string(node) + "\r\n" + name + "\r\n" + name + "\r\n100\r\n60\r\n1\r\n" + std::to_string(node) +
           "\r\n";
}

// The door run to its end with nothing on the line; stderr in dir/stderr.txt.
int runAlone(RunningDoor& door, const std::string& dir, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, int boundMs = 10000) {
    // setsid puts the door in a new session without a controlling terminal. Otherwise a door run
    // from a developer's shell could find that terminal, and the "local mode, no terminal" row
    // would not hold.
    startDoor(door, MORVATH_BINARY, dir, env, [] { setsid(); }, args);
    return door.wait(boundMs);
}

TEST(Start, VersionHelpAndABadOption) {
    DoorDir d;
    std::string out = d.path + "/out.txt";
    for (const char* opt : {"--version", "--help"}) {
        // std::system returns a wait status and not the exit code, hence WEXITSTATUS below.
        int rc = std::system((shellQuote(MORVATH_BINARY) + " " + opt + " > " + out + " 2>&1").c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 0) << opt;
        EXPECT_NE(readFile(out).find(opt == std::string("--version") ? "morvath 1.0.0" : "--dropfile"),
                  std::string::npos);
    }
    RunningDoor door;
    // The log lies beside the door directory, out of reach of DoorDir's cleanup, so the test
    // deletes it. The process id keeps test runs side by side from sharing it.
    std::string log = d.path + "/../morvath-bogus-" + std::to_string(getpid()) + ".log";
    EXPECT_EQ(runAlone(door, d.path, {"--log", log, "--bogus"}), kExitUsage);
    // rfind with position 0 matches only at the start, so the message must be the first thing on
    // standard error.
    EXPECT_EQ(readFile(d.path + "/stderr.txt").rfind("morvath: unknown option '--bogus'", 0), 0u);
    EXPECT_NE(readFile(log).find("unknown option '--bogus'"), std::string::npos) << "the log has it too";
    std::remove(log.c_str());
}

TEST(Start, TwoNodesFromOneDoorDirectoryEachWithItsDoor32Socket) {
    DoorDir d;
    fs::path bbs = fs::path(d.path).parent_path() / ("bbs-" + std::to_string(getpid()));
    fs::create_directories(bbs);
    std::string log = (bbs / "morvath.log").string();
    const char* names[2] = {"ALICE SMITH", "bob jones"};
    RunningDoor doors[2];
    int callers[2];
    std::set<std::string> before = d.listing();
    for (int n = 0; n < 2; ++n) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        fs::create_directories(bbs / ("node" + std::to_string(n + 1)));
        std::string drop = (bbs / ("node" + std::to_string(n + 1)) / "DOOR32.SYS").string();
        writeFile(drop, door32(2, 5, names[n], n + 1));
        int doorEnd = sv[0];
        startDoor(doors[n], MORVATH_BINARY, bbs.string(), {},
                  [doorEnd] {
                      keepAs(doorEnd, 5);
                      setsid();
                  },
                  {"--dir", d.path, "--dropfile", drop, "--log", log});
        close(sv[0]);
        callers[n] = sv[1];
    }
    // Both sessions run at once: each caller answers its prompts.
    Conversation c[2];
    std::string got[2];
    std::thread other([&] {
        c[1].readFd = c[1].writeFd = callers[1];
        c[1].telnet = true;
        got[1] = talk(doors[1], c[1], 20000);
    });
    c[0].readFd = c[0].writeFd = callers[0];
    c[0].telnet = true;
    got[0] = talk(doors[0], c[0], 20000);
    other.join();
    EXPECT_NE(got[0].find("Returning to \x1b[0;1;34mTest BBS \x1b[0;1;37mAlice."), std::string::npos);
    EXPECT_NE(got[1].find("Returning to \x1b[0;1;34mTest BBS \x1b[0;1;37mBob."), std::string::npos);
    EXPECT_EQ(got[0].find("Bob"), std::string::npos);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(doors[n].wait(5000), 0) << "node " << n + 1;
        close(callers[n]);
    }
    EXPECT_EQ(d.listing(), before) << "nothing new in the door directory";
    std::string logText = readFile(log);
    EXPECT_NE(logText.find("node 1 \"ALICE SMITH\" line telnet-fd: start"), std::string::npos) << logText;
    EXPECT_NE(logText.find("node 2 \"bob jones\" line telnet-fd: end, goodbye, status 0, 0 min"),
              std::string::npos)
        << logText;
    fs::remove_all(bbs);
}

TEST(Start, OnlyTheCallersLineIsOpened) {
    DoorDir d;
    writeFile(d.path + "/DOOR.SYS", dropFile("COM1:"));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int doorEnd = sv[0];
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, d.path, {{"MORVATH_COM2", "/dev/ttyS1"}},
              [doorEnd] {
                  keepAs(doorEnd, 7);
                  setsid();
              },
              {"--line", "fd:7"});
    close(sv[0]);
    Conversation c;
    c.readFd = c.writeFd = sv[1];
    c.key = "";  // no answer: the door waits at its first prompt
    talk(door, c, 1500);
    std::vector<std::string> targets;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(door.pid) + "/fd")) {
        std::error_code ec;
        targets.push_back(fs::read_symlink(e.path(), ec).string());
    }
    EXPECT_FALSE(targets.empty());
    for (const std::string& t : targets) EXPECT_EQ(t.find("/dev/ttyS"), std::string::npos) << t;
    close(sv[1]);  // the caller hangs up
    EXPECT_EQ(door.wait(5000), 4);
}

// The door started in dir with args, its caller on descriptor 5 (one end of a
// socket pair) in a session of its own; the caller answers every prompt until
// the door ends or gives up after 10 s. What the caller got.
std::string callOnFd5(RunningDoor& door, const std::string& dir, const std::vector<std::string>& args) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    int doorEnd = sv[0];
    startDoor(door, MORVATH_BINARY, dir, {},
              [doorEnd] {
                  keepAs(doorEnd, 5);
                  setsid();
              },
              args);
    close(sv[0]);
    Conversation c;
    c.readFd = c.writeFd = sv[1];
    std::string got = talk(door, c, 10000);
    door.wait(5000);
    close(sv[1]);
    return got;
}

// A wired line makes the session the caller's: a door directory whose DOOR.SYS
// names a local logon, started with --line and no --dropfile, runs the caller on
// that line (the log says the file named a local logon), never a local console.
TEST(Start, ALocalLogonInTheFileWithALineRunsTheCallerOnIt) {
    DoorDir d;
    writeFile(d.path + "/DOOR.SYS", dropFile("COM0:"));
    std::string log = d.path + "/../morvath-logon-" + std::to_string(getpid()) + ".log";
    RunningDoor door;
    std::string got = callOnFd5(door, d.path, {"--line", "fd:5", "--log", log});
    EXPECT_EQ(door.wait(5000), 0) << readFile(d.path + "/stderr.txt");
    EXPECT_NE(got.find("NEWS"), std::string::npos) << "the bulletin";
    EXPECT_NE(got.find("Returning to \x1b[0;1;34mTest BBS"), std::string::npos) << got;
    std::string logText = readFile(log);
    EXPECT_NE(logText.find("line fd: start"), std::string::npos) << logText;
    EXPECT_NE(logText.find(d.path + "/DOOR.SYS names a local logon; the caller is on --line fd:5"), std::string::npos)
        << logText;
    std::remove(log.c_str());
}

// Drop files as BBSes write them: DORINFO1.DEF by file and by directory, and a
// DOOR32.SYS of 12 lines (a display name before the real name): whole sessions.
TEST(Start, DorInfoAndTheTwelveLineDoor32AreWholeSessions) {
    const std::string dorinfo =
        "Test BBS\r\nJIM\r\nADAMS\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\nSpringfield\r\n1\r\n50\r\n"
        "45\r\n-1\r\n";
    const std::string door32 = "2\r\n5\r\n38400\r\nPy BBS\r\n7\r\nJane the Great\r\nJANE DOE\r\njane\r\n10\r\n60\r\n"
                               "1\r\n4\r\n";
    struct Row {
        const char* name;
        const char* file;
        std::string text;
        bool byDirectory;
        const char* logged;
    };
    const Row rows[] = {
        {"DORINFO1.DEF by file", "DORINFO1.DEF", dorinfo, false, "node 1 \"JANE DOE\" line fd: start"},
        {"dorinfo1.def by directory", "dorinfo1.def", dorinfo, true, "node 1 \"JANE DOE\" line fd: start"},
        {"12-line DOOR32.SYS", "DOOR32.SYS", door32, false, "node 4 \"JANE DOE\" line fd: start"},
    };
    for (const Row& r : rows) {
        DoorDir d;
        fs::create_directories(d.path + "/node");
        writeFile(d.path + "/node/" + r.file, r.text);
        std::string log = d.path + "/morvath.log";
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        int doorEnd = sv[0];
        RunningDoor door;
        std::string drop = d.path + "/node" + (r.byDirectory ? std::string() : "/" + std::string(r.file));
        startDoor(door, MORVATH_BINARY, d.path, {},
                  [doorEnd] {
                      keepAs(doorEnd, 5);
                      setsid();
                  },
                  {"--dropfile", drop, "--line", "fd:5", "--log", log});
        close(sv[0]);
        Conversation c;
        c.readFd = c.writeFd = sv[1];
        std::string got = talk(door, c, 10000);
        EXPECT_EQ(door.wait(5000), 0) << r.name << ": " << readFile(d.path + "/stderr.txt");
        close(sv[1]);
        EXPECT_NE(got.find("NEWS"), std::string::npos) << r.name << ": the bulletin";
        EXPECT_NE(got.find("First line of news."), std::string::npos) << r.name << ": the news";
        EXPECT_NE(got.find("Returning to \x1b[0;1;34mTest BBS \x1b[0;1;37mJane."), std::string::npos) << r.name << got;
        EXPECT_EQ(got.find("Your Time Has Expired"), std::string::npos) << r.name;
        EXPECT_NE(readFile(log).find(r.logged), std::string::npos) << r.name << ": " << readFile(log);
    }
}

// Several drop files in a node's directory: the newest is read, and of those
// within a second of it the one that says most; an empty line 1 is a local
// logon, as COM0: is: with a line, the caller's session.
TEST(Start, TheNewestDropFileOfADirectoryAndAnEmptyFirstLine) {
    const std::string dorinfo =
        "Test BBS\r\nJIM\r\nADAMS\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nJANE\r\nDOE\r\nSpringfield\r\n1\r\n50\r\n"
        "45\r\n-1\r\n";
    const std::string door32 = "2\r\n5\r\n38400\r\nPy BBS\r\n7\r\nOLD CALLER\r\nold\r\n10\r\n60\r\n1\r\n";
    std::string emptyFirst = dropFile("COM1:");
    emptyFirst.replace(0, emptyFirst.find('\r'), "");
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // the newest first, each a second older
        const char* logged;
    };
    const Row rows[] = {
        {"DORINFO1.DEF newest, door.sys 1 s older, door32.sys 2 s older",
         {{"DORINFO1.DEF", dorinfo}, {"door.sys", dropFile("COM1:")}, {"door32.sys", door32}},
         "\"JOHN SMITH\" line fd: start"},
        {"DOOR32.SYS and DOOR.SYS in one moment", {{"DOOR32.SYS", door32}, {"DOOR.SYS", dropFile("COM1:")}},
         "\"OLD CALLER\" line fd: start"},
        {"an empty line 1", {{"DOOR.SYS", emptyFirst}}, "\"JOHN SMITH\" line fd: start"},
    };
    for (const Row& r : rows) {
        DoorDir d;
        fs::create_directories(d.path + "/node");
        auto now = fs::file_time_type::clock::now();
        for (size_t i = 0; i < r.files.size(); ++i) {
            writeFile(d.path + "/node/" + r.files[i].first, r.files[i].second);
            // one moment: DOOR32.SYS and DOOR.SYS 0.5 s apart; else a second each
            auto age = std::string(r.name).find("one moment") != std::string::npos ? std::chrono::milliseconds(500 * i)
                                                                                   : std::chrono::milliseconds(1000 * i);
            fs::last_write_time(d.path + "/node/" + r.files[i].first, now - age);
        }
        std::string log = d.path + "/morvath.log";
        RunningDoor door;
        callOnFd5(door, d.path, {"--dropfile", d.path + "/node", "--line", "fd:5", "--log", log});
        EXPECT_EQ(door.wait(5000), 0) << r.name << ": " << readFile(d.path + "/stderr.txt");
        EXPECT_NE(readFile(log).find(r.logged), std::string::npos) << r.name << ": " << readFile(log);
    }
}

// The caller's pty as the door's terminal (a BBS that runs doors on the caller's
// pty), the file a local logon, --line stdio: the caller's F5 starts no shell.
TEST(Start, OnTheCallersPtyTheCallerNeverGetsTheSysopsKeys) {
    DoorDir d;
    writeFile(d.path + "/DOOR.SYS", dropFile("COM0:"));
    // The only trace a shell would leave: the script given with --shell creates this file and does
    // nothing else.
    std::string marker = d.path + "/shell-ran";
    writeFile(d.path + "/shell.sh", "#!/bin/sh\ntouch " + shellQuote(marker) + "\n");
    // The script must be executable. Otherwise a shell start would fail and the marker would be
    // missing for the wrong reason.
    fs::permissions(d.path + "/shell.sh", fs::perms::owner_all);
    int master = -1;
    // In the child the pty is standard input, output and error as well as the controlling
    // terminal, just as when a BBS runs a door on its caller's pty.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string shell = d.path + "/shell.sh";
        execl(MORVATH_BINARY, MORVATH_BINARY, "--dir", d.path.c_str(), "--line", "stdio", "--shell", shell.c_str(),
              "--no-syslog", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the destructors and exit handlers the child
        // copied from the test, so the door directory is not deleted under the parent.
        _exit(127);
    }
    // forkpty started this process and not startDoor, so the pid is filled in by hand for talk and
    // wait.
    RunningDoor door;
    door.pid = pid;
    // The keys go in before any prompt is answered, so they are waiting when the door first reads
    // its line.
    ASSERT_EQ(::write(master, "\x1b[15~\x1bOP", 9), 9);  // F5 and F1 as a terminal sends them
    Conversation c;
    c.readFd = c.writeFd = master;
    c.key = "c";
    std::string got = talk(door, c, 10000);
    EXPECT_EQ(door.wait(5000), 0);
    close(master);
    // Shows that the session really ran, without which a missing marker would prove nothing.
    EXPECT_NE(got.find("NEWS"), std::string::npos) << "the bulletin reached the caller";
    EXPECT_FALSE(fs::exists(marker)) << "a shell ran for the caller";
}

TEST(Start, FailedStartsSayWhyOnStandardError) {
    DoorDir d;
    fs::create_directories(d.path + "/empty");
    struct Row {
        std::string name;
        std::string dropFile;  // written as DOOR.SYS when not empty
        std::vector<std::string> args;
        int status;
        std::string says;
        int boundMs;
    };
    // Each row gives the text for DOOR.SYS, the arguments, the exit status, a piece of the message
    // and the time allowed. The statuses tell the causes apart: 1 for the configuration, 2 for the
    // drop file, 3 for a line or terminal, 64 for the command line.
    const Row rows[] = {
        {"missing drop file", "", {"--dropfile", d.path + "/node9/DOOR.SYS"}, 2,
         "morvath: cannot read " + d.path + "/node9/DOOR.SYS: No such file or directory", 2000},
        {"no wiring", dropFile("COM1:"), {}, 3, "morvath: COM1 has no line: wire it with --line", 1000},
        {"a line that does not open", dropFile("COM1:"), {"--line", "fd:9"}, 3,
         "morvath: COM1 (fd:9): descriptor 9 is not open (wired by --line)", 1000},
        {"local mode, no terminal", dropFile("COM0:"), {}, 3, "needs the sysop's terminal", 1000},
        {"no drop file at all", "hello world\r\n", {}, 2,
         "morvath: " + d.path + "/DOOR.SYS is not a drop file: line 1 should be a COM port", 1000},
        {"a door directory that is not there", "", {"--dir", d.path + "/node9"}, kExitUsage,
         "morvath: --dir " + d.path + "/node9: No such file or directory", 1000},
        {"missing MORVATH.CNF", "", {"--dir", d.path + "/empty"}, 1,
         "morvath: cannot read " + d.path + "/empty/MORVATH.CNF: No such file or directory", 8000},
    };
    for (const Row& r : rows) {
        // Rows share one directory, so the last row's file has to go. Removing a file that is not
        // there is no error.
        fs::remove(d.path + "/DOOR.SYS");
        if (!r.dropFile.empty()) writeFile(d.path + "/DOOR.SYS", r.dropFile);
        RunningDoor door;
        // A door that hangs fails its row at the time bound and does not stop the whole test.
        EXPECT_EQ(runAlone(door, d.path, r.args, {}, r.boundMs), r.status) << r.name;
        std::string err = readFile(d.path + "/stderr.txt");
        EXPECT_NE(err.find(r.says), std::string::npos) << r.name << ": " << err;
        // Exactly one line break means the sysop gets the reason once, with no second message
        // behind it.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.name << ": one line\n" << err;
    }
}

// Standard error is the caller's pty here too, so even the reason for the failure must stay off
// it.
TEST(Start, AStdioDoorOnAPtyThatCannotStartSendsNothingToIt) {
    DoorDir d;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(MORVATH_BINARY, MORVATH_BINARY, "--dir", d.path.c_str(), "--dropfile", "/nonexistent/DOOR.SYS",
              "--line", "stdio", "--no-syslog", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Five seconds of silence end the reading, so a door that hangs without output cannot hold
        // this loop.
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        // On Linux, reading the master fails with EIO once the door has closed its side, so an
        // error counts as the end just as zero does.
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    int st = 0;
    // Waits only after the output has been read. The other way round, a door blocked on a full pty
    // would never exit.
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(st), 2);
    // No escape byte means no colours or cursor moves were sent, and the next check looks for the
    // message itself.
    EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
    EXPECT_EQ(got.find("morvath:"), std::string::npos) << got;
}

}  // namespace
}  // namespace morvath
