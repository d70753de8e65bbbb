// Line input: GETLINE's echo, limits, backspace, trim and the keys around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/line_input.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::TestDoor;

// Each test queues local keys or bytes on a caller's line, runs GETLINE through t.run, and then
// compares the field, row 4 of the screen and, with a caller, the bytes sent. The fixture starts a
// session and leaves the cursor where the echo is expected. A run is expected to give -1 when
// GETLINE returns and kExitLeave when the door ends inside it. Tests that need keys to arrive late
// set an idle hook before the run.
constexpr uint16_t kBs = keyWord(scan::kBackspace, 8), kDel = keyWord(scan::kDel, 127),
                   kEsc = keyWord(scan::kEsc, 27), kEnter = keyWord(scan::kEnter, 13);

struct Input : ::testing::Test {
    TestDoor t;
    Door& d = *t.door;
    DoorSession& s = d.s;
    Input() {
        t.startSession();  // support: local, as start-up leaves it, an hour to go
        s.pageLength = 100;
        // The high byte is the row and the low byte the column, so 0x0400 is row 4, column 0.
        SETCUR(d, 0x0400);
    }
    // Types the keys at once and reads a line into field.
    int getLine(std::string& field, const std::vector<uint16_t>& keys) {
        // The whole line is queued before GETLINE starts, so keys must include one that ends it,
        // Enter or F5; without one the silence would run into the inactivity limit.
        for (uint16_t k : keys) t.pressKey(k);
        return t.run([&](Door& d) { GETLINE(d, field); });
    }
};

std::vector<uint16_t> typed(const std::string& chars) {
    std::vector<uint16_t> v;
    // Going through unsigned char keeps characters above 127 from turning negative before the
    // conversion.
    for (unsigned char c : chars) v.push_back(keyWordForChar(c));
    return v;
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// result is the field after GETLINE and echo is what row 4 shows. They differ when the field held
// text before: "x" over "ABCDE" gives XBCDE, but only X is on the screen.
struct LineCase {
    const char* name;
    std::string field;
    std::vector<uint16_t> keys;
    int16_t keepCase;
    std::string result, echo;
};

TEST_F(Input, Lines) {
    const std::string ten(10, ' ');
    const LineCase cases[] = {
        {"folded", ten, typed("hello\r"), 0, "HELLO", "HELLO"},
        {"keepCase", ten, typed("hello\r"), 1, "hello", "hello"},
        {"keepCase 2 folds here", ten, typed("hello\r"), 2, "HELLO", "HELLO"},
        {"over old text", "ABCDE", typed("x\r"), 0, "XBCDE", "X"},
        {"eleventh ignored", ten, typed("abcdefghijk\r"), 0, "ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"backspace at the start", ten, std::vector<uint16_t>{kBs} + typed("a\r"), 0, "A", "A"},
        {"backspace erases", ten, typed("abc") + std::vector<uint16_t>{kBs, kBs} + typed("x\r"), 0,
         "AX", "AX"},
        {"backspace blanks old text", "ABCDE", typed("xy") + std::vector<uint16_t>{kBs, kEnter}, 0,
         "X CDE", "X"},
        {"DEL and Esc ignored", ten, typed("a") + std::vector<uint16_t>{kDel, kEsc} + typed("b\r"), 0,
         "AB", "AB"},
        {"control and high characters ignored", ten,
         typed("a") + std::vector<uint16_t>{keyWord(0, 200), keyWord(0x0F, 9)} + typed("b\r"), 0, "AB",
         "AB"},
        {"empty line", ten, typed("\r"), 0, "", ""},
        {"empty line keeps old text", "OLD  ", typed("\r"), 0, "OLD", ""},
        {"spaces between words stay", ten, typed("a b  \r"), 0, "A B", "A B"},
        {"zero-length field", "", typed("abc\r"), 0, "", ""},
        {"trailing NUL", std::string("AB\0", 3), typed("\r"), 0, "AB", ""},
    };
    for (const LineCase& c : cases) {
        // Both steps are needed for each case: the previous echo would still stand in row 4, and
        // the previous line end left the cursor on row 5.
        CLRWIN(d);
        SETCUR(d, 0x0400);
        s.keepCase = c.keepCase;
        std::string field = c.field;
        EXPECT_EQ(getLine(field, c.keys), -1) << c.name;
        EXPECT_EQ(field, c.result) << c.name;
        EXPECT_EQ(t.row(4), c.echo) << c.name;
        // 0x0500 is row 5, column 0. A missing line end would leave row 4, and a doubled one would
        // give 0x0600.
        EXPECT_EQ(t.pc->screen.row() * 256 + t.pc->screen.col(), 0x0500) << c.name << ": one line end";
        // Ignored keys must be consumed too; the eleventh letter, left in the keyboard, would open
        // the next case's line.
        EXPECT_TRUE(t.pc->keyboard.empty()) << c.name;
    }
}

TEST_F(Input, TypedCharactersAreBrightWhite) {
    s.ansiGraphics = 1;
    std::string field(5, ' ');
    getLine(field, typed("ab\r"));
    EXPECT_EQ(t.cell(4, 0).attr, 0x0F);
    EXPECT_EQ(t.cell(4, 1).attr, 0x0F);
}

// Each redraw must put back both the cursor and the colour. B is typed after one redraw and C
// after two more, so a lost position would break "ABC" in row 4 and a lost colour would show in
// its cell's attribute.
TEST_F(Input, StatusPageKeysRedrawAndInputGoesOnInItsColour) {
    s.ansiGraphics = 1;
    s.userCity = "Springfield";
    std::string field(5, ' ');
    t.pressKey(keyWordForChar('a'));
    t.pressKey(keyWord(scan::kEnd, 0));
    t.pressKey(keyWordForChar('b'));
    t.pressKey(keyWord(scan::kHome, 0));
    t.pressKey(keyWord(scan::kPgDn, 0));
    t.pressKey(keyWordForChar('c'));
    t.pressKey(kEnter);
    EXPECT_EQ(t.run([&](Door& d) { GETLINE(d, field); }), -1);
    EXPECT_EQ(field, "ABC");
    EXPECT_EQ(t.row(4), "ABC");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t.cell(4, c).attr, 0x0F) << c;
    EXPECT_EQ(t.row(23).substr(0, 12), " Springfield");
    EXPECT_EQ(s.statusUserShown, 0) << "PgDn was last";
}

TEST_F(Input, F5EndsTheLine) {
    std::string field(5, ' ');
    // No Enter is queued, so F5 alone ends the line, and the field loses its trailing blanks just
    // as it does with Enter.
    EXPECT_EQ(getLine(field, typed("ab") + std::vector<uint16_t>{keyWord(scan::kF5, 0)}), -1);
    EXPECT_EQ(field, "AB");
}

TEST_F(Input, EveryKeyRestartsTheInactivityLimit) {
    // A key every 200 seconds, ignored ones included, keeps the line open.
    const std::vector<uint16_t> keys = typed("a") + std::vector<uint16_t>{kEsc, kDel} + typed("b\r");
    size_t next = 0;
    int64_t quietSince = t.clock.monotonicMs();
    t.onIdle([&] {
        // Holds the next key back until 200 seconds after the last one. The a comes at about 200
        // s, Esc at 400, DEL at 600 and b at 800; if the ignored keys did not restart the limit, b
        // would come 600 s after a, far too late.
        if (t.clock.monotonicMs() - quietSince < 200000 || next == keys.size()) return;
        t.pressKey(keys[next++]);
        quietSince = t.clock.monotonicMs();
    });
    std::string field(5, ' ');
    EXPECT_EQ(t.run([&](Door& d) { GETLINE(d, field); }), -1);
    EXPECT_EQ(field, "AB");
    EXPECT_GE(t.clock.monotonicMs(), 5 * 200000);
}

TEST_F(Input, SilenceOfMoreThanFourMinutesEndsTheDoor) {
    std::string field(5, ' ');
    t.pressKey(keyWordForChar('a'));
    int32_t start = GETTIME(d);
    // The one key gets no successor, so the door leaves from inside GETLINE and the run gives its
    // exit status instead of -1.
    EXPECT_EQ(t.run([&](Door& d) { GETLINE(d, field); }), int(kExitLeave));
    EXPECT_NE(t.screenText().find("No Response In 4 Minutes!"), std::string::npos);
    EXPECT_GE(GETTIME(d) - start, 241);
}

}  // namespace
}  // namespace morvath

// ---- a caller on the line ----

namespace morvath {
namespace {

struct CallerInput : Input {
    // The initializer runs after Input's constructor, so the session has already started when the
    // caller is attached.
    MemoryLine* line = t.callerOnCom1();  // support: a caller on COM1
};

TEST_F(CallerInput, TypedByTheCallerEchoedToBothScreens) {
    s.ansiGraphics = 1;
    line->feed("hex\blo  \x7f\x1b\r");
    std::string field(10, ' ');
    EXPECT_EQ(t.run([&](Door& d) { GETLINE(d, field); }), -1);
    EXPECT_EQ(field, "HELO");
    EXPECT_EQ(t.row(4), "HELO");
    // The colour goes out once, before the echo. Backspace is sent as back, blank, back; DEL and
    // Esc send nothing. The two trailing spaces are echoed although the field loses them.
    EXPECT_EQ(line->takeSent(), "\x1b[0;1;37mHEX\b \bLO  \r\n");
}

TEST_F(CallerInput, StatusPageResendsTheInputColour) {
    s.ansiGraphics = 1;
    t.pressKey(keyWord(scan::kEnd, 0));
    int fed = 0;
    t.onIdle([&] {
        // Feeding at the first idle lets the waiting End key be handled first, which is why the
        // colour is expected twice before the A.
        if (fed++ == 0) line->feed("a\r");
    });
    std::string field(3, ' ');
    EXPECT_EQ(t.run([&](Door& d) { GETLINE(d, field); }), -1);
    EXPECT_EQ(field, "A");
    EXPECT_EQ(line->takeSent(), "\x1b[0;1;37m\x1b[0;1;37mA\r\n");
}

}  // namespace
}  // namespace morvath
