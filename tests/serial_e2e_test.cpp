// The built door with a caller on each kind of line: the caller receives exactly
// the byte stream the door sends in-process to a line held in memory, and a
// caller hanging up during the bulletin ends the door with "Lost Carrier!".
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <memory>
#include <thread>

#include "host/lines/memory_line.h"
#include "line_wiring.h"
#include "serial_caller.h"
#include "support/telnet_reader.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using namespace caller;

const std::string kBbs = "Test BBS";

std::string bulletin(size_t atLeast) {
    std::string art = readFile(MORVATH_FIXTURES "/x84-tetris.ans");
    art = art.substr(0, art.find('\x1a'));
    std::string b = "\x1b[0;1;33mNEWS \xff\xdb\xb0 \xff\xff\r\n";
    while (b.size() < atLeast) b += art;
    return b;
}
const std::string kAfterEnd = "\x1a" "SAUCE00 not for the caller";
const std::string kNews = "First line of news.\r\nSecond line, \xff and all.\r\nThird.\r\n";

// The stream a GR caller gets, from the door run in-process on a memory line.
std::string referenceStream(const std::string& ans) {
    test::TestDoor t;
    test::DropFile drop;
    drop.line(1) = "COM1:";
    drop.line(2) = "19200";
    drop.line(5) = "N";
    t.writeStandardFiles(drop, kBbs);
    t.dir.write("MORVATH.ANS", ans + kAfterEnd);
    t.dir.write("MORVATH.TXT", kNews);
    MemoryLine* line = t.adoptLine();  // support: a memory line behind COM1's UART
    size_t keys = 0;
    t.onIdle([&] {
        if (count(line->sent(), kAnyKeyPrompt) > keys) {
            line->feed("x");
            ++keys;
        }
    });
    EXPECT_EQ(t.runNewsDoor(), kExitLeave);
    EXPECT_EQ(keys, 2u);
    return line->sent();
}

class CallerOnALine : public ::testing::TestWithParam<Kind> {
protected:
    void prepare(const std::string& ans) {
        dir.write("MORVATH.CNF", ".\r\n" + kBbs + "\r\n");
        test::DropFile drop;
        drop.line(1) = "COM1:";
        drop.line(2) = "19200";
        drop.line(5) = "N";
        dir.write("DOOR.SYS", drop.text());
        dir.write("MORVATH.ANS", ans + kAfterEnd);
        dir.write("MORVATH.TXT", kNews);
    }
    // Runs the door with the caller on a line of this kind; returns what the caller got.
    std::string call(Wiring& w, size_t hangUpAfter = 0) {
        std::map<std::string, std::string> env = w.env;
        env["MORVATH_COM1"] = w.wiring;
        for (const char* p : {"MORVATH_COM2", "MORVATH_COM3", "MORVATH_COM4"}) env[p] = "none";
        env["MORVATH_SCREEN_DUMP"] = dir.path() + "/screen.txt";
        startDoor(door, MORVATH_BINARY, dir.path(), env, w.child);
        if (w.started) w.started();
        Conversation c;
        w.connectCaller(c, dir.path());
        c.hangUpAfter = hangUpAfter;
        std::string got = talk(door, c);
        door.wait();
        if (w.telnet) got = test::untelnet(got);
        return got;
    }
    std::string screen() { return readFile(dir.path() + "/screen.txt"); }
    std::string errors() { return readFile(dir.path() + "/stderr.txt"); }

    test::TempDir dir;
    RunningDoor door;
};

TEST_P(CallerOnALine, ReceivesExactlyTheDoorsStream) {
    std::string ans = bulletin(6000);
    std::string want = referenceStream(ans);
    // What that stream is: both screens cleared, the bulletin as it stands up to
    // its Ctrl-Z, and at the end the closing lines and the goodbye.
    ASSERT_EQ(want.rfind("\x1b[2J\x1b[2J" + ans + "\r\n", 0), 0u);
    EXPECT_EQ(want.find("SAUCE00"), std::string::npos);
    EXPECT_NE(want.find("ILLEGALLY!!!"), std::string::npos);
    const std::string goodbye = "\r\n\r\nReturning to " + kBbs + ".\r\n";
    EXPECT_EQ(want.substr(want.size() - goodbye.size()), goodbye);

    prepare(ans);
    auto w = wire(GetParam());
    std::string got = call(*w);
    EXPECT_EQ(door.status, kExitLeave) << errors();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << errors() << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    EXPECT_NE(screen().find("Returning to " + kBbs), std::string::npos);
    if (w->afterEnd) w->afterEnd();
}

TEST_P(CallerOnALine, HangingUpDuringTheBulletinIsLostCarrier) {
    std::string ans = bulletin(1 << 20);
    prepare(ans);
    auto w = wire(GetParam());
    std::string got = call(*w, 8192);
    EXPECT_EQ(door.status, kExitCarrierLost) << errors();
    std::string local = screen();
    EXPECT_NE(local.find("Lost Carrier!"), std::string::npos) << local << errors();
    EXPECT_EQ(local.find("Returning to"), std::string::npos);
    EXPECT_EQ(got.substr(0, 4096), ("\x1b[2J\x1b[2J" + ans).substr(0, 4096));
}

std::string testName(const ::testing::TestParamInfo<Kind>& i) {
    std::string out;
    for (char ch : std::string(name(i.param)))
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerOnALine,
                         ::testing::Values(Kind::Pty, Kind::StdioPipes, Kind::StdioPty, Kind::Fd,
                                           Kind::TelnetFd, Kind::Connect, Kind::Listen),
                         testName);

TEST(CallerOnALineStart, PortWhoseLineCannotOpenIsRefused) {
    test::TempDir dir;
    dir.write("MORVATH.CNF", ".\r\n" + kBbs + "\r\n");
    test::DropFile drop;
    drop.line(1) = "COM2:";
    dir.write("DOOR.SYS", drop.text());
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, dir.path(),
              {{"MORVATH_COM1", "none"}, {"MORVATH_COM2", "connect:127.0.0.1:1"}, {"MORVATH_COM3", "none"},
               {"MORVATH_COM4", "none"}, {"MORVATH_CONSOLE", "none"},
               {"MORVATH_SCREEN_DUMP", dir.path() + "/screen.txt"}},
              nullptr);
    EXPECT_EQ(door.wait(), kExitNoPort);
    EXPECT_NE(readFile(dir.path() + "/screen.txt").find("Could Not Initialize Communications Port"),
              std::string::npos);
    EXPECT_NE(readFile(dir.path() + "/stderr.txt").find("COM2 (connect:127.0.0.1:1)"), std::string::npos);
}

}  // namespace
}  // namespace morvath
