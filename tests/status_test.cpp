// The sysop's status area on rows 23 and 24: its three pages and their layouts.
#include <gtest/gtest.h>

#include <string>

#include "console/status.h"
#include "drivers/console.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::TestDoor;

// The rate is set although the caller is local: the caller page hides it then, and a test that
// turns local mode off finds 2400 without further setup.
void fillCaller(DoorSession& s) {
    s.nodeNumber = 1;
    s.localMode = 1;
    s.baudRate = 2400;
    s.userName = "JOHN SMITH";
    s.startClock = "11:58";
    s.nowClock = "12:00";
    s.lastCallDate = "12-01-2026";
    s.timesOn = 42;
    s.securityLevel = 100;
    s.uploads = 5;
    s.downloads = 9;
    s.userCity = "Springfield, IL";
    s.homePhone = "555-123-4567";
    s.businessPhone = "555-765-4321";
    s.userPassword = "SECRET";
    s.subscriptionDate = "12-31-2027";
    s.pageLength = 24;
}

// s must not be longer than width: the subtraction is unsigned, so it would wrap to a huge count
// and the string constructor would throw.
std::string pad(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

struct CallerCase {
    const char* what;
    int16_t node, local;
    int32_t baud;
    std::string name;
    std::string left;  // columns 0 to 40
};

TEST(CallerLine, Layouts) {
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    // Node, rate and name share 41 columns. " 1 (Local) " takes 11 and leaves 30 for the name;
    // "123 (Local) " and " 1 (115200) " take 12 and leave 29. The name gives way, so the clocks
    // stay in place.
    const CallerCase cases[] = {
        {"local", 1, 1, 2400, "JOHN SMITH", " 1 (Local) JOHN SMITH"},
        {"2400", 1, 0, 2400, "JOHN SMITH", " 1 ( 2400) JOHN SMITH"},
        {"two-digit node, five-digit rate", 12, 0, 38400, "X", "12 (38400) X"},
        {"node 0", 0, 0, 300, "", " 0 (  300) "},
        {"30-character name", 1, 1, 0, thirty, " 1 (Local) " + thirty},
        {"longer name is cut", 1, 1, 0, thirty + "EXTRA", " 1 (Local) " + thirty},
        {"wide node takes room from the name", 123, 1, 0, thirty, "123 (Local) " + thirty.substr(0, 29)},
        {"wide rate takes room from the name", 1, 0, 115200, thirty, " 1 (115200) " + thirty.substr(0, 29)},
        {"negative node shows no sign", -5, 1, 0, "A", " 5 (Local) A"},
    };
    for (const CallerCase& c : cases) {
        DoorSession s;
        fillCaller(s);
        s.nodeNumber = c.node;
        s.localMode = c.local;
        s.baudRate = c.baud;
        s.userName = c.name;
        std::string line = callerLine(s);
        // 41 columns, 26 blanks and 12 for the two clocks make 79, one short of the screen's
        // width.
        EXPECT_EQ(line, pad(c.left, 41) + std::string(26, ' ') + "11:58  12:00") << c.what;
        EXPECT_EQ(line.size(), 79u) << c.what;
    }
}

TEST(CallerLine, OverlongEverythingStillEndsWithTheClockAtColumn74) {
    DoorSession s;
    fillCaller(s);
    s.nodeNumber = 32767;
    s.localMode = 0;
    s.baudRate = 2147483647;
    s.userName = std::string(60, 'N');
    std::string line = callerLine(s);
    ASSERT_EQ(line.size(), 79u);
    // The node, a space, the bracketed rate and another space take 19 columns, so the name starts
    // at column 19.
    EXPECT_EQ(line.substr(0, 20), "32767 (2147483647) N");
    EXPECT_EQ(line.substr(67), "11:58  12:00");
}

struct Status : ::testing::Test {
    TestDoor t;
    // Refers into t, so t has to be declared first to be built before it.
    Door& d = *t.door;
    Status() {
        fillCaller(d.s);
        d.s.startClock = "12:00";
    }
    void status(int16_t mode) {
        // A failed ASSERT leaves only this helper, so the test goes on with its own checks after
        // it.
        ASSERT_EQ(t.run([&](Door& d) { STATUS(d, mode); }), -1);
    }
    std::string bytes(int r) const { return t.pc->screen.rowBytes(r); }
    // Puts a letter from 'a' to 'w' in column 0 of rows 0 to 22, so that a scroll, a clear or a
    // stray write above the status rows shows up in expectWindowUntouched.
    void labelWindow() {
        for (int r = 0; r < 23; ++r) t.pc->screen.set(r, 0, Cell{uint8_t('a' + r), 0x1F});
    }
    void expectWindowUntouched() {
        for (int r = 0; r < 23; ++r) {
            ASSERT_EQ(t.cell(r, 0), (Cell{uint8_t('a' + r), 0x1F})) << "row " << r;
            for (int c = 1; c < 80; ++c) ASSERT_EQ(t.cell(r, c), Cell{}) << r << "," << c;
        }
    }
    void expectStatusColour() {
        // All 80 columns are checked, blanks included, because the bar must be coloured where no
        // text stands too.
        for (int r : {23, 24})
            for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(r, c).attr, 0x70) << r << "," << c;
    }
};

TEST_F(Status, CallerPage) {
    labelWindow();
    // The test clock starts at 12:00, so 34 minutes later the page must read 12:34, a time that
    // STATUS itself has to fetch.
    t.clock.advanceSeconds(34 * 60);
    status(0);
    EXPECT_EQ(bytes(23), pad(" 1 (Local) JOHN SMITH", 41) + std::string(26, ' ') + "12:00  12:34 ");
    EXPECT_EQ(bytes(24), pad(" 12-01-2026  TO = 42    Level = 100    U = 5    D = 9      [End]=Keys", 80));
    EXPECT_EQ(bytes(23).substr(74, 5), "12:34");
    EXPECT_EQ(d.s.nowClock, "12:34");
    EXPECT_EQ(d.s.statusUserShown, 1);
    expectStatusColour();
    expectWindowUntouched();
}

TEST_F(Status, SessionLineSignedNumbers) {
    d.s.timesOn = -1;
    d.s.securityLevel = 0;
    // Written as a difference because 2147483648 does not fit in an int.
    d.s.uploads = -2147483647 - 1;
    d.s.downloads = 2147483647;
    d.s.lastCallDate = "";
    status(0);
    // The sign takes the place of the blank before a number: "= 42" but "=-1". The empty date
    // leaves its surrounding blanks, one before and two after.
    EXPECT_EQ(t.row(24), "   TO =-1    Level = 0    U =-2147483648    D = 2147483647      [End]=Keys");
}

TEST_F(Status, RateOnTheCallerPage) {
    setLocalMode(d, 0);
    status(0);
    EXPECT_EQ(bytes(23).substr(0, 11), " 1 ( 2400) ");
}

TEST_F(Status, KeySummaryPage) {
    labelWindow();
    // The caller page is drawn first, so leftovers of it would show if the key page did not clear
    // the rows.
    status(0);
    status(2);
    const std::string row23 = "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat";
    const std::string row24 = "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
    EXPECT_EQ(row23.size(), 71u);
    EXPECT_EQ(row24.size(), 71u);
    EXPECT_EQ(bytes(23), pad(row23, 80));
    EXPECT_EQ(bytes(24), pad(row24, 80));
    EXPECT_EQ(t.row(24).find("[\u2191\u2193] = Time"), row24.find("[\x18\x19]")) << "arrows as CP437 glyphs";
    // The flag is 1 only while the caller page is up; mode 1 relies on it to choose between
    // rewriting and clearing.
    EXPECT_EQ(d.s.statusUserShown, 0);
    expectStatusColour();
    expectWindowUntouched();
}

TEST_F(Status, DetailsPage) {
    labelWindow();
    d.s.userPassword = "ABCD";
    status(4);
    EXPECT_EQ(bytes(23), pad(" " + pad("Springfield, IL", 29) + "   Home : 555-123-4567   Bus : 555-765-4321", 80));
    EXPECT_EQ(bytes(24), pad(" Pwrd : ****" + std::string(8, ' ') + "     Subscription : 12-31-2027       Page : 24", 80));
    // The password appears only as stars, one for each character, padded to 12 columns: four stars
    // and eight blanks here.
    EXPECT_EQ(bytes(24).substr(8, 12), "****        ");
    EXPECT_EQ(bytes(24).substr(20, 20), "     Subscription : ");
    EXPECT_EQ(bytes(23).substr(30, 10), "   Home : ");
    EXPECT_EQ(d.s.statusUserShown, 0);
    expectStatusColour();
    expectWindowUntouched();
}

TEST_F(Status, DetailsPageCutsOverlongFields) {
    d.s.userCity = std::string(40, 'C');
    d.s.userPassword = std::string(20, 'p');
    d.s.pageLength = -3;
    status(4);
    // The city is cut to 29 columns and the stars to 12, so the labels after them keep their
    // places.
    EXPECT_EQ(bytes(23).substr(0, 40), " " + std::string(29, 'C') + "   Home : ");
    EXPECT_EQ(bytes(24).substr(0, 40), " Pwrd : " + std::string(12, '*') + "     Subscription : ");
    EXPECT_EQ(t.row(24).substr(40), "12-31-2027       Page :-3");
}

TEST_F(Status, RowsAreCutAtColumn80) {
    labelWindow();
    d.s.lastCallDate = std::string(120, 'L');
    d.s.homePhone = std::string(120, 'H');
    status(0);
    // One leading blank and 79 letters fill the row; the other 41 are dropped and must not wrap or
    // scroll the window.
    EXPECT_EQ(bytes(24), " " + std::string(79, 'L'));
    EXPECT_EQ(t.pc->screen.row(), 0);
    status(4);
    EXPECT_EQ(bytes(23).substr(40), std::string(40, 'H'));
    expectWindowUntouched();
}

TEST_F(Status, ModeOneRewritesWithoutClearing) {
    d.s.timesOn = 123456;
    status(0);
    // Marks the sysop would not normally see: they show whether the rows were cleared.
    t.run([](Door& d) {
        // Row 0x17 is 23 and column 0x4F is 79, the one column the 79-wide caller line never
        // writes, so the mark outlives a rewrite but not a clear.
        SETCUR(d, 0x174F);
        VIDWRITE(d, "#");
    });
    std::string before = bytes(24);
    d.s.timesOn = 1;
    d.s.userName = "AL";
    status(1);
    std::string after = bytes(24);
    const std::string shorter = " 12-01-2026  TO = 1    Level = 100    U = 5    D = 9      [End]=Keys";
    EXPECT_EQ(after.substr(0, shorter.size()), shorter);
    EXPECT_EQ(after.substr(shorter.size()), before.substr(shorter.size())) << "the longer text's tail stays";
    // "TO = 1" is five characters shorter than "TO = 123456", so the last five of the old text
    // stay behind the new.
    EXPECT_EQ(after.substr(shorter.size(), 6), "=Keys ");
    EXPECT_EQ(bytes(23)[79], '#');
    EXPECT_EQ(bytes(23).substr(0, 14), " 1 (Local) AL ");
    EXPECT_EQ(d.s.statusUserShown, 1);
    expectStatusColour();
}

TEST_F(Status, ModeOneClearsWhenAnotherPageIsShown) {
    status(2);
    status(1);
    EXPECT_EQ(bytes(23).substr(0, 21), " 1 (Local) JOHN SMITH");
    EXPECT_EQ(bytes(23).substr(79), " ");
    // The caller page's text ends after 69 columns and the key line after 71, so without a clear
    // two old characters would remain.
    EXPECT_EQ(bytes(24).substr(69), std::string(11, ' ')) << "the longer key line is gone";
    EXPECT_EQ(d.s.statusUserShown, 1);
}

TEST_F(Status, OtherModesChangeNothingButTheClock) {
    // 256 has a low byte of 0, so a mode cut to eight bits would wrongly draw the caller page.
    for (int16_t mode : {3, 5, -1, 256}) {
        status(0);
        d.s.statusUserShown = 1;
        std::string before = t.screenText();
        // A minute passes so that a redrawn caller page would differ from the old one; only
        // nowClock may move.
        t.clock.advanceSeconds(60);
        std::string clockBefore = d.s.nowClock;
        status(mode);
        EXPECT_EQ(t.screenText(), before) << "mode " << mode;
        EXPECT_NE(d.s.nowClock, clockBefore) << "mode " << mode;
        EXPECT_EQ(d.s.statusUserShown, 1) << "mode " << mode;
    }
}

TEST_F(Status, CursorIsPutBack) {
    for (int16_t mode : {0, 1, 2, 3, 4}) {
        // Set again for each mode, so a cursor moved by one page cannot affect the check of the
        // next.
        t.pc->screen.setCursor(7, 33);
        status(mode);
        EXPECT_EQ(t.pc->screen.row(), 7) << "mode " << mode;
        EXPECT_EQ(t.pc->screen.col(), 33) << "mode " << mode;
    }
}

}  // namespace
}  // namespace morvath
