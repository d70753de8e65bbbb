// The start: DOOR32.SYS read as BBSes write it, drop files found by option or by
// MORVATH.CNF, and the caller's port wired from the options, the environment or
// the drop file's handle.
#include "startup/session_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <tuple>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "host/start/descriptors.h"
#include "startup/readers.h"
#include "support/test_door.h"

namespace morvath {
namespace {

std::vector<Text> lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

std::string door32(int type, int handle, const std::string& emulation = "1", const std::string& name = "JOHN SMITH") {
    return std::to_string(type) + "\r\n" + std::to_string(handle) + "\r\n38400\r\nMystic 1.12\r\n17\r\n" + name +
           "\r\nJohnny\r\n100\r\n45\r\n" + emulation + "\r\n3\r\n";
}

TEST(DropFileKind, ToldByTheFirstLine) {
    EXPECT_EQ(dropFileKind(lines({"COM1:"})), DropFileKind::DoorSys);
    EXPECT_EQ(dropFileKind(lines({"com0:"})), DropFileKind::DoorSys);
    EXPECT_EQ(dropFileKind(lines({""})), DropFileKind::DoorSys);
    EXPECT_EQ(dropFileKind({}), DropFileKind::DoorSys);
    // A first line that is a whole number once its blanks are trimmed means DOOR32.SYS. Everything
    // else, an empty file included, falls back to DOOR.SYS, so "1x" is not read as type 1.
    EXPECT_EQ(dropFileKind(lines({"2"})), DropFileKind::Door32Sys);
    EXPECT_EQ(dropFileKind(lines({" 0 "})), DropFileKind::Door32Sys);
    EXPECT_EQ(dropFileKind(lines({"-1"})), DropFileKind::Door32Sys) << "a sign is a number's";
    EXPECT_EQ(dropFileKind(lines({"1x"})), DropFileKind::DoorSys);
    // A DORINFO file is told by its name: DORINFOn.DEF, n of one to three digits.
    EXPECT_EQ(dropFileKind(lines({"BBS"}), "C:\\DORINFO1.DEF"), DropFileKind::DorInfo);
    EXPECT_EQ(dropFileKind(lines({"BBS"}), "dorinfo123.def"), DropFileKind::DorInfo);
    // With four digits, or a letter where the digits belong, the name no longer decides and the
    // first line does: "COM1:" makes it a DOOR.SYS.
    EXPECT_EQ(dropFileKind(lines({"COM1:"}), "DORINFO1234.DEF"), DropFileKind::DoorSys);
    EXPECT_EQ(dropFileKind(lines({"COM1:"}), "DORINFOX.DEF"), DropFileKind::DoorSys);
}

TEST(Door32Sys, FieldsAsTheSessionTakesThem) {
    DoorSession s;
    fillFromDropFile(s, lines({"2", "5", "38400", "Mystic 1.12", "17", "JOHN SMITH", "Johnny", "100", "45", "1", "3"}),
                     "Jim Adams");
    EXPECT_EQ(s.door32, 1);
    EXPECT_EQ(s.commType, 2);
    EXPECT_EQ(s.commHandle, 5);
    // No line of the file states a COM number. A comm type other than 0 becomes port 1, and type 0
    // becomes port 0, which is local.
    EXPECT_EQ(s.comPort, 1);
    EXPECT_EQ(s.localMode, 0);
    EXPECT_EQ(s.baudRate, 38400);
    EXPECT_EQ(s.portRate, 38400);
    EXPECT_EQ(s.userRecord, 17);
    EXPECT_EQ(s.userName, "JOHN SMITH");
    EXPECT_EQ(s.firstName, "John");
    EXPECT_EQ(s.lastName, "Smith");
    EXPECT_EQ(s.aliasName, "Johnny");
    EXPECT_EQ(s.securityLevel, 100);
    EXPECT_EQ(s.minutesAllowed, 45);
    EXPECT_EQ(s.ansiGraphics, 1);
    EXPECT_EQ(s.nodeNumber, 3);
    // Neither the page length nor the city has a line in this format, so the first gets 24 and the
    // second stays empty. The sysop's name comes from the argument, not from the file.
    EXPECT_EQ(s.pageLength, 24);
    EXPECT_EQ(s.sysopName, "Jim Adams");
    EXPECT_EQ(s.userCity, "");
}

TEST(Door32Sys, AsBbsesBendIt) {
    struct Case {
        std::vector<Text> lines;
        int16_t comPort, ansi;
        const char* first;
        int16_t node;
    };
    // Each row bends one rule. An empty real name falls back to the alias, so "ALIAS ONLY" gives
    // "Alias". The name SYSOP is replaced by the sysop's own, which lands whole in firstName as
    // "Jim adams". Emulation may be a word or a number: "0" and "ascii" give 0, while "ANSI",
    // "avatar" and "4" give 1. Lines past the eleventh are ignored, except in the twelve-line
    // form, where the extra name shifts all that follows: read at the usual places, its node would
    // be 1 and not 4.
    const Case cases[] = {
        {lines({"0", "0", "0", "BBS", "1", "Mary Ann Jones", "mary", "10", "30", "ANSI", "2"}), 0, 1, "Mary", 2},
        {lines({"1", "4", "0", "BBS", "1", "cher", "cher", "10", "30", "0", "1"}), 1, 0, "Cher", 1},
        {lines({"2", "-1", "0", "BBS", "1", "CHER", "CHER", "10", "30", "ascii", "1"}), 1, 0, "Cher", 1},
        {lines({"2", "6", "0", "BBS", "1", "", "ALIAS ONLY", "10", "30", "4", "1"}), 1, 1, "Alias", 1},
        {lines({"2", "6", "0", "BBS", "1", "SYSOP", "", "10", "30", "avatar", "9", "extra", "lines"}), 1, 1, "Jim adams", 9},
        {lines({"2", "6"}), 1, 0, "", 0},  // short: the rest empty
        // 12 lines, a display name before the real name (as a Python BBS writes it)
        {lines({"2", "6", "38400", "BBS", "1", "Jane the Great", "JANE DOE", "jane", "10", "30", "1", "4"}), 1, 1,
         "Jane", 4},
    };
    // WWIV's line 9 is seconds, whatever its comment says; nobody else's is.
    for (auto [software, minutes] : {std::pair{"WWIV 5.9.0.3", 8}, std::pair{"wwiv", 8}, std::pair{"Mystic", 480}}) {
        DoorSession s;
        fillFromDropFile(s, lines({"0", "5", "38400", software, "1", "JOHN DOE", "john", "10", "480", "1", "1"}),
                         "JIM ADAMS");
        EXPECT_EQ(s.minutesAllowed, minutes) << software;
    }
    for (const Case& c : cases) {
        DoorSession s;
        fillFromDropFile(s, c.lines, "JIM ADAMS");
        EXPECT_EQ(s.comPort, c.comPort) << c.lines[5];
        // localMode is never independent of the port: it is 1 exactly when comPort is 0.
        EXPECT_EQ(s.localMode, c.comPort == 0 ? 1 : 0) << c.lines[5];
        EXPECT_EQ(s.ansiGraphics, c.ansi) << c.lines[5];
        EXPECT_EQ(s.firstName, c.first) << c.lines[5];
        EXPECT_EQ(s.nodeNumber, c.node) << c.lines[5];
    }
}

// What counts as a drop file: real BBSes' forms pass (any case, COM1 without a
// colon, short DOOR.SYS files); anything else is said with what was expected.
TEST(DropFiles, OnlyDropFilesAreTakenForThem) {
    // Makes n lines of "0" and then replaces the first, so a case varies only the first line and
    // the count. n must be at least 1, because v[0] is written without a check.
    auto many = [](const std::string& first, size_t n) {
        std::vector<Text> v(n, "0");
        v[0] = first;
        return v;
    };
    const std::pair<std::vector<Text>, const char*> cases[] = {
        {many("COM0:", 52), nullptr},      {many("com1", 31), nullptr},  {many(" COM2: ", 19), nullptr},
        {many("2", 11), nullptr},          {many("0", 9), nullptr},      {many("COM1:", 18), "at least 19 lines"},
        {many("1", 8), "at least 9 lines"}, {lines({"hello world"}), "COM port"}, {many("3", 11), "comm type"},
        {lines({}), "line 1 should be"},   {many("COMX", 52), "COM port"},
        {many("", 52), nullptr},           {many("", 19), nullptr},      {many("", 18), "line 1 should be"},
    };
    for (const auto& [file, want] : cases) {
        std::string expected;
        bool ok = isDropFile(file, &expected, "/bbs/node1/DOOR.SYS");
        // The verdict is checked for every case, the wording only for refusals, since an accepted
        // file has nothing to explain.
        EXPECT_EQ(ok, want == nullptr) << (file.empty() ? "" : file[0]);
        if (want) {
            EXPECT_NE(expected.find(want), std::string::npos) << expected;
        }
    }
}

// DORINFOn.DEF: told by its name, the node from it.
std::vector<Text> dorInfo(const std::string& port = "COM1", const std::string& emulation = "1") {
    return {"Test BBS", "JIM", "ADAMS", port, "38400 BAUD,N,8,1", "0", "JANE", "DOE", "Springfield",
            emulation, "50", "45", "-1"};
}

// The edges of each kind: a DOOR32.SYS comm type is 0, 1 or 2 whole; a DORINFO
// file is DORINFOn.DEF by name and has a COM port on line 4.
TEST(DropFiles, EachKindsEdges) {
    auto many = [](const std::string& first, size_t n) {
        std::vector<Text> v(n, "0");
        v[0] = first;
        return v;
    };
    // COM0 is a valid port that means the keyboard, so a DORINFO file with it is accepted, while
    // LPT1 is no COM port at all.
    std::vector<Text> noPort = dorInfo("LPT1"), keyboard = dorInfo("COM0");
    const struct {
        std::vector<Text> file;
        const char* path;
        const char* want;  // nullptr: a drop file
    } cases[] = {
        {many("12", 11), "/bbs/DOOR32.SYS", "comm type"},
        {many("2x", 11), "/bbs/DOOR32.SYS", "line 1 should be"},
        {many("20", 11), "/bbs/DOOR32.SYS", "comm type"},
        {many("2", 11), "/bbs/DOOR32.SYS", nullptr},
        {dorInfo(), "/bbs/DORINFO1.DEF", nullptr},
        {dorInfo(), "/bbs/dorinfo1.def", nullptr},
        {dorInfo(), "/bbs/DORINFO1.TXT", "line 1 should be"},
        {dorInfo(), "/bbs/DORINFO1", "line 1 should be"},
        {noPort, "/bbs/DORINFO1.DEF", "COM port"},
        {keyboard, "/bbs/DORINFO1.DEF", nullptr},
    };
    for (const auto& c : cases) {
        std::string expected;
        EXPECT_EQ(isDropFile(c.file, &expected, c.path), c.want == nullptr) << c.path << " " << c.file[0];
        if (c.want) {
            EXPECT_NE(expected.find(c.want), std::string::npos) << c.path << " " << c.file[0] << ": " << expected;
        }
    }
}

TEST(DorInfo, FieldsAsTheSessionTakesThem) {
    DoorSession s;
    fillFromDropFile(s, dorInfo(), "Sysop", "/bbs/temp/node3/dorinfo1.def");
    // Each field as the session record holds it, against what the file says.
    const std::pair<const char*, std::string> fields[] = {
        {"door32", std::to_string(s.door32)},         {"comPort", std::to_string(s.comPort)},
        {"localMode", std::to_string(s.localMode)},   {"baudRate", std::to_string(s.baudRate)},
        {"userName", s.userName},                     {"firstName", s.firstName},
        {"lastName", s.lastName},                     {"userCity", s.userCity},
        {"ansiGraphics", std::to_string(s.ansiGraphics)}, {"securityLevel", std::to_string(s.securityLevel)},
        {"minutesAllowed", std::to_string(s.minutesAllowed)}, {"nodeNumber", std::to_string(s.nodeNumber)},
        {"sysopName", s.sysopName},
    };
    // Matched to fields by index, so an entry added to one array needs its partner at the same
    // place in the other.
    const char* want[] = {"0", "1", "0", "38400", "JANE DOE", "Jane", "Doe", "Springfield", "1", "50", "45", "1",
                          "JIM ADAMS"};
    for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(fields[i].second, want[i]) << fields[i].first;

    // Each tuple is the file name, its lines, then the expected node, port and ANSI flag. All the
    // digits count, so DORINFO12 is node 12 and not 1 or 2, and a DOS directory in front does no
    // harm.
    const std::tuple<std::string, std::vector<Text>, int16_t, int16_t, int16_t> cases[] = {
        {"DORINFO3.DEF", dorInfo(), 3, 1, 1},     {"C:\\BBS\\DORINFO12.DEF", dorInfo("COM0"), 12, 0, 1},
        {"Dorinfo1.Def", dorInfo("COM2", "0"), 1, 2, 0},
    };
    for (const auto& [name, file, node, port, ansi] : cases) {
        DoorSession t;
        fillFromDropFile(t, file, "Sysop", name);
        EXPECT_EQ(t.nodeNumber, node) << name;
        EXPECT_EQ(t.comPort, port) << name;
        EXPECT_EQ(t.localMode, port == 0 ? 1 : 0) << name;
        EXPECT_EQ(t.ansiGraphics, ansi) << name;
    }
    // -1 is the answer for a name without digits as well as for another kind of file.
    EXPECT_EQ(dorInfoNode("DORINFO.DEF"), -1);
    EXPECT_EQ(dorInfoNode("DOOR.SYS"), -1);
    std::string expected;
    EXPECT_TRUE(isDropFile(dorInfo(), &expected, "DORINFO1.DEF"));
    EXPECT_FALSE(isDropFile(lines({"Test BBS", "JIM", "ADAMS"}), &expected, "DORINFO1.DEF"));
    EXPECT_NE(expected.find("line 4"), std::string::npos);
    EXPECT_FALSE(isDropFile(dorInfo(), &expected, "DOOR.SYS")) << "by another name it is no DOOR.SYS";
}

// A PC whose C: is a fresh directory, for the start to read through its DOS.
struct Start : ::testing::Test {
    test::TestDoor t;
    // Settings last for the whole test: a value set for one plan() still holds for the next one
    // until the test resets it.
    Settings settings;
    // The first line of MORVATH.CNF is the directory searched for a drop file when no option names
    // one.
    void cnf(const std::string& dropDir = "C:\\") { t.dir.write("MORVATH.CNF", dropDir + "\r\nTest BBS\r\n"); }
    // These are the test process's real descriptors, so a handle written into a drop file has to
    // be open here to count as live.
    PosixDescriptors descriptors;
    // Plans afresh on each call, so tests can rewrite files or settings in between and compare the
    // results.
    SessionStart plan() { return planSession(settings, t.pc->dos, descriptors); }
};

TEST_F(Start, LineEndsAndLinesOfTheDrop32File) {
    cnf();
    // The three texts end their lines with CR LF, with LF alone, and with a mixture. In the last,
    // a lone CR splits "38400" from "B"; if it did not, every later line would move up one and the
    // name, minutes and node would be wrong. Its final line has no line end, yet node 3 must still
    // be read.
    for (const std::string& text : {door32(2, -1), std::string("2\n-1\n38400\nB\n17\nJOHN SMITH\nJ\n100\n45\n1\n3\n"),
                                    std::string("2\r\n-1\n38400\rB\r\n17\nJOHN SMITH\r\nJ\n100\n45\n1\n3")}) {
        std::filesystem::remove(t.dir.path() + "/DOOR.SYS");
        t.dir.write("DOOR32.SYS", text);
        SessionStart st = plan();
        ASSERT_TRUE(st.dropFile.readable) << st.dropFile.why;
        EXPECT_EQ(st.drop.firstName, "John");
        EXPECT_EQ(st.drop.minutesAllowed, 45);
        EXPECT_EQ(st.drop.nodeNumber, 3);
    }
}

TEST_F(Start, FilesThatCannotBeReadSayWhy) {
    SessionStart st = plan();
    EXPECT_FALSE(st.cnf.readable);
    EXPECT_EQ(st.cnf.why, "No such file or directory");
    // -1 means that no drop file has told the port; 0 would already mean a local caller.
    EXPECT_EQ(st.callerPort, -1);

    cnf("C:\\NOWHERE");
    st = plan();
    EXPECT_TRUE(st.cnf.readable);
    EXPECT_FALSE(st.dropFile.readable);
    // With nothing found, the path reported is the CNF directory joined with DOOR.SYS.
    EXPECT_EQ(st.dropFile.path, "C:\\NOWHERE\\DOOR.SYS");

    // A drop file given by option is a host path, used as it stands in place of the CNF directory.
    settings.dropFile = t.dir.path() + "/none/DOOR.SYS";
    st = plan();
    EXPECT_EQ(st.dropFile.path, settings.dropFile);
    EXPECT_EQ(st.dropFile.why, "No such file or directory");
    EXPECT_EQ(st.callerPort, -1);

    settings.dropFile = t.dir.path();  // a directory without one
    st = plan();
    EXPECT_FALSE(st.dropFile.readable);
    // Only part of the text is compared, as the message for a directory may say more than the
    // system error.
    EXPECT_NE(st.dropFile.why.find("No such file or directory"), std::string::npos);
}

TEST_F(Start, DropFileInADirectoryAnyCaseTheNewer) {
    cnf();
    t.dir.write("node1/door.sys", test::DropFile().text());
    t.dir.write("node1/Door32.Sys", door32(0, 0));
    namespace fs = std::filesystem;
    // The times are set by hand, because files written one after another may get the same time or
    // differ by too little to order them. First door.sys is an hour old and Door32.Sys is new;
    // then Door32.Sys is put back to two hours and door.sys wins.
    auto older = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(t.dir.path() + "/node1/door.sys", older);
    settings.dropFile = t.dir.path() + "/node1";
    SessionStart st = plan();
    ASSERT_TRUE(st.dropFile.readable);
    EXPECT_EQ(st.drop.door32, 1);
    fs::last_write_time(t.dir.path() + "/node1/Door32.Sys", older - std::chrono::hours(1));
    st = plan();
    EXPECT_EQ(st.drop.door32, 0);
    // The path carries the name as it is spelled on disk, not the spelling that was looked for.
    EXPECT_EQ(st.dropFile.path, t.dir.path() + "/node1/door.sys");
    // All three written in one moment, as Magicka does: the one that says most.
    auto now = fs::file_time_type::clock::now();
    // The new file is written after the common time was taken, so all three must be stamped again
    // before the tie is real.
    t.dir.write("node1/dorinfo1.def", "B\r\nJ\r\nA\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nANN\r\nLEE\r\nX\r\n1\r\n5\r\n30\r\n");
    for (const char* f : {"/node1/door.sys", "/node1/Door32.Sys", "/node1/dorinfo1.def"})
        fs::last_write_time(t.dir.path() + f, now);
    EXPECT_EQ(plan().dropFile.path, t.dir.path() + "/node1/Door32.Sys");
    fs::last_write_time(t.dir.path() + "/node1/dorinfo1.def", now + std::chrono::seconds(5));
    EXPECT_EQ(plan().dropFile.path, t.dir.path() + "/node1/dorinfo1.def") << "a newer file still wins";
}

TEST_F(Start, TheCnfDirectoryMayHoldADoor32SysOnly) {
    cnf();
    t.dir.write("DOOR32.SYS", door32(0, 0));
    SessionStart st = plan();
    ASSERT_TRUE(st.dropFile.readable);
    EXPECT_EQ(st.drop.door32, 1);
    // Comm type 0 with handle 0 is a local caller, hence port 0 and not -1.
    EXPECT_EQ(st.callerPort, 0);
}

TEST_F(Start, DoorSysPortWiredByLineOptionOrPortSetting) {
    cnf();
    test::DropFile drop;
    drop.line(1) = "COM2:";
    t.dir.write("DOOR.SYS", drop.text());
    SessionStart st = plan();
    EXPECT_EQ(st.callerPort, 2);
    EXPECT_EQ(st.line, "") << "no port is wired by default";

    settings.com[1] = "stdio";
    settings.comSource[1] = "MORVATH_COM2";
    st = plan();
    EXPECT_EQ(st.line, "stdio");
    EXPECT_EQ(st.lineSource, "MORVATH_COM2");
    EXPECT_TRUE(st.callerOnStdio);

    // The com[1] setting is still in place, so this shows that the line option beats it and that
    // callerOnStdio follows the line finally chosen.
    settings.line = "fd:9";
    st = plan();
    EXPECT_EQ(st.line, "fd:9");
    EXPECT_EQ(st.lineSource, "--line");
    EXPECT_FALSE(st.callerOnStdio);
    // The file already names port 2, so there is nothing to override and the value stays -1.
    EXPECT_EQ(st.portOverride, -1);
    EXPECT_EQ(lineKind(st.line, st.callerPort), "fd");
}

struct Socket {
    int sv[2] = {-1, -1};
    // Owns both ends of a connected pair, which the destructor closes, so tests must not close
    // them. Only sv[0] is named in drop files; sv[1] keeps the peer open meanwhile.
    Socket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0); }
    ~Socket() {
        close(sv[0]);
        close(sv[1]);
    }
};

// Standard input replaced for a test.
struct StdinAs {
    // The member initializer runs before the constructor's body, so the real standard input is
    // duplicated before dup2 replaces it. In the other order the copy would be of the replacement
    // and could not be put back. The descriptor passed in stays the caller's to close.
    int saved = dup(0);
    explicit StdinAs(int fd) { dup2(fd, 0); }
    ~StdinAs() {
        dup2(saved, 0);
        close(saved);
    }
};

TEST_F(Start, Door32HandleTypeAndStandardIo) {
    cnf();
    Socket sock;
    int h = sock.sv[0];
    // /dev/null on standard input stands for nobody being there, while the read end of the pipe
    // stands for a BBS that runs the door on standard I/O.
    int nul = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    struct Case {
        int type, handle;
        int stdinFd;
        std::string line;
        int port;
        int16_t override_;
    };
    // A live socket is used as the file says: type 2 gets the telnet form and type 1 the plain
    // one. Type 0 with a live socket is moved from port 0 to port 1, and the override records
    // this. If the handle is unusable, the caller is on standard input when something is there, or
    // else no line is wired though the port stays 1.
    const Case cases[] = {
        {2, h, nul, "telnet-fd:" + std::to_string(h), 1, -1},
        {1, h, nul, "fd:" + std::to_string(h), 1, -1},
        {0, h, nul, "telnet-fd:" + std::to_string(h), 1, 1},  // type 0 with a live socket
        {0, 0, pipeFds[0], "", 0, -1},                         // local
        {2, -1, pipeFds[0], "stdio", 1, -1},                   // the BBS runs the door on standard I/O
        {2, 0, pipeFds[0], "stdio", 1, -1},
        {2, 999, pipeFds[0], "stdio", 1, -1},  // not open
        {2, -1, nul, "", 1, -1},               // nobody on standard input: no line
        {2, nul, pipeFds[0], "stdio", 1, -1},  // a handle that is neither socket nor tty
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so standard input is back before the next case replaces
        // it.
        StdinAs in(c.stdinFd);
        // DOOR32.SYS lines are stored under the name DOOR.SYS on purpose: the first line tells the
        // kind, not the name.
        t.dir.write("DOOR.SYS", door32(c.type, c.handle));
        SessionStart st = plan();
        std::string what = std::to_string(c.type) + "/" + std::to_string(c.handle);
        EXPECT_EQ(st.line, c.line) << what;
        EXPECT_EQ(st.callerPort, c.port) << what;
        EXPECT_EQ(st.portOverride, c.override_) << what;
    }
    {
        StdinAs in(pipeFds[0]);
        settings.line = "connect:127.0.0.1:5000";  // --line wins, even over type 0
        t.dir.write("DOOR.SYS", door32(0, 0));
        SessionStart st = plan();
        EXPECT_EQ(st.line, "connect:127.0.0.1:5000");
        EXPECT_EQ(st.callerPort, 1);
        EXPECT_EQ(st.portOverride, 1);
        // Without this the option would go on winning and the console choice below would not be
        // tested.
        settings.line.clear();
        settings.console = ConsoleChoice::Tty;  // the terminal is the sysop's: not the caller's stdio
        t.dir.write("DOOR.SYS", door32(2, -1));
        // The same file with the same pipe gave "stdio" in the table above, so only the console
        // choice makes the line empty.
        EXPECT_EQ(plan().line, "");
    }
    close(nul);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(Start, ReadDoorTakesTheFileTheStartRead) {
    // Filled by hand with no file on disk, so READDOOR can only get these fields from the lines
    // already read.
    StartFile f;
    f.readable = true;
    f.lines = lines({"0", "0", "0", "BBS", "1", "ANN LEE", "ann", "10", "30", "1", "4"});
    t.door->cfg.dropFile = &f;
    // The lines say type 0, which alone would give port 0 and local mode 1. The configured port
    // has to win in both fields.
    t.door->cfg.callerPort = 1;  // the start moved the caller onto a line
    EXPECT_EQ(READDOOR(*t.door), 0);
    EXPECT_EQ(t.door->s.firstName, "Ann");
    EXPECT_EQ(t.door->s.comPort, 1);
    EXPECT_EQ(t.door->s.localMode, 0);
    // The configuration holds a pointer to f, so the change reaches the second READDOOR, which
    // returns 1 for an unreadable file.
    f.readable = false;
    EXPECT_EQ(READDOOR(*t.door), 1);
}

// The node the sysop sees is the one the file states (or --node), while the
// door's own node field keeps its rule: a DOOR.SYS whose line 40 says N (as
// WWIV writes it) is node 0 to the door and node 2 to the sysop.
TEST_F(Start, TheSysopsNodeIsTheOneTheFileStates) {
    cnf();
    test::DropFile drop;
    drop.line(4) = "2";
    drop.line(40) = "N";
    t.dir.write("DOOR.SYS", drop.text());
    SessionStart st = plan();
    EXPECT_EQ(st.drop.nodeNumber, 0);
    EXPECT_EQ(st.node, 2);
    settings.node = 7;
    EXPECT_EQ(plan().node, 7);
    // Back to the value for no option, so that the node has to come from the name DORINFO3.DEF;
    // here the door and the sysop agree on 3.
    settings.node = -1;
    std::filesystem::remove(t.dir.path() + "/DOOR.SYS");
    settings.dropFile = t.dir.path() + "/DORINFO3.DEF";
    t.dir.write("DORINFO3.DEF", "B\r\nJ\r\nA\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nANN\r\nLEE\r\nX\r\n1\r\n5\r\n30\r\n");
    st = plan();
    EXPECT_EQ(st.node, 3);
    EXPECT_EQ(st.drop.nodeNumber, 3);
    EXPECT_EQ(st.drop.firstName, "Ann");
}

// A BBS that relays its caller on a pty and leaves the socket open (and named in
// DOOR32.SYS): the door takes the socket, as the file says, and the log says so.
TEST_F(Start, ASocketAndATerminalBothThereIsSaid) {
    // Answers as if descriptor 0 were a terminal, 6 a socket and the rest closed. No such
    // descriptors need to exist, as planning asks only through this interface.
    struct Both : HostDescriptors {
        DescriptorKind kind(int fd) override { return fd == 0 ? DescriptorKind::Tty : fd == 6 ? DescriptorKind::Socket : DescriptorKind::Closed; }
        // The terminal and the socket are reported as different objects, which makes them two
        // possible ways to the caller.
        bool sameObject(int, int) override { return false; }
        bool controllingTerminal(int fd) override { return fd <= 2; }
    } both;
    cnf();
    t.dir.write("DOOR.SYS", door32(2, 6));
    // Called directly, as plan() would use the process's real descriptors.
    SessionStart st = planSession(settings, t.pc->dos, both);
    EXPECT_EQ(st.line, "telnet-fd:6");
    EXPECT_NE(st.note.find("names socket 6 and standard input is a terminal too"), std::string::npos) << st.note;
    // An explicit line leaves no choice between socket and terminal, so the note must be empty.
    settings.line = "stdio";
    st = planSession(settings, t.pc->dos, both);
    EXPECT_EQ(st.line, "stdio");
    EXPECT_EQ(st.note, "");
}

}  // namespace
}  // namespace morvath
