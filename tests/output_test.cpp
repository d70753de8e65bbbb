// Door output (DPRINT, NEWLINE, BACKSPC, CLRSCR, ANSIOUT, TRIMEND) and the local
// console routines under it (DOOROUT's window, cursor, VIDWRITE, keyboard).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "core/output.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using namespace std::string_literals;
using test::TestDoor;

// At most one closing NUL is dropped, and then the blanks before it. So "ab  \0" gives "ab",
// "a\0\0" keeps its first NUL, and " \0 " ends in a blank, so it loses that blank but keeps the
// NUL before it. Tabs and leading blanks stay.
TEST(Trimend, Cases) {
    // The s suffix matters where a NUL is inside the text: a plain literal would be cut at the
    // first NUL when turned into a string.
    const std::pair<std::string, std::string> cases[] = {
        {"ab\0"s, "ab"},      {"a\0b"s, "a\0b"s},  {"a\0\0"s, "a\0"s}, {"  a  ", "  a"},
        {"", ""},             {"   ", ""},         {"\0"s, ""},        {"ab  \0"s, "ab"},
        {" \0 "s, " \0"s},    {"MiXeD", "MiXeD"},  {"a\t ", "a\t"},    {"\0a"s, "\0a"s},
    };
    for (const auto& [in, want] : cases) {
        std::string copy = in;
        EXPECT_EQ(TRIMEND(in), want) << '"' << in << '"';
        EXPECT_EQ(in, copy);
    }
}

// A door in local mode with its texts prepared, as after start-up.
struct Output : ::testing::Test {
    TestDoor t;
    // Bound to the door inside t, so t has to be declared first.
    Door& d = *t.door;
    Output() {
        t.startSession();  // support: local, as start-up leaves it
        // Zero would not serve here: MORECHK would then turn on continuous output and leave the
        // count at 0, and the line counts checked below would fail.
        d.s.pageLength = 1000;  // the page check only counts
    }
    // Row in the high byte and column in the low byte, the same word SETCUR takes: row 5, column 7
    // is 0x0507.
    int cursor() const { return t.pc->screen.row() * 256 + t.pc->screen.col(); }
    // Puts a label at the start of every row and marks the status rows in their colours.
    void labelRows() {
        for (int r = 0; r < 25; ++r) {
            std::string label = "row" + std::to_string(r);
            for (size_t c = 0; c < label.size(); ++c)
                t.pc->screen.set(r, int(c), Cell{uint8_t(label[c]), uint8_t(r >= 23 ? 0x70 : 0x07)});
        }
        // The labels cover only the first few cells, so the rest of both status rows is recoloured
        // here. The cell is read back first to keep its glyph.
        for (int r : {23, 24})
            for (int c = 0; c < 80; ++c) {
                Cell cell = t.cell(r, c);
                cell.attr = 0x70;
                t.pc->screen.set(r, c, cell);
            }
    }
    // Holds only after labelRows(), whose labels and 0x70 colour it looks for. A failing ASSERT
    // leaves this helper but not the test that called it.
    void expectStatusRowsUntouched() {
        for (int r : {23, 24}) {
            EXPECT_EQ(t.row(r), "row" + std::to_string(r));
            for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(r, c).attr, 0x70) << r << "," << c;
        }
    }
};

struct DprintCase {
    int16_t bell, newline;
    bool lineEnd;
};

// Only the value 1 switches a flag on; 2 and -1 act like 0. A line end adds one to lineCount, and
// without it the cursor stays behind the text, at column 5 after "Hello".
TEST_F(Output, DprintFlags) {
    const DprintCase cases[] = {
        {0, 0, false}, {0, 1, true}, {1, 1, true}, {1, 0, false}, {2, 2, false}, {-1, -1, false},
        {0, 2, false},
    };
    for (const DprintCase& c : cases) {
        // Homes the cursor as well, so the text of the next case starts on row 0 again.
        CLRWIN(d);
        d.s.lineCount = 0;
        t.run([&](Door& d) { DPRINT(d, "Hello", c.bell, c.newline); });
        std::string what = "flags " + std::to_string(c.bell) + "," + std::to_string(c.newline);
        EXPECT_EQ(t.row(0), "Hello") << what;
        EXPECT_EQ(cursor(), c.lineEnd ? 0x0100 : 0x0005) << what;
        EXPECT_EQ(d.s.lineCount, c.lineEnd ? 1 : 0) << what;
        for (int col = 0; col < 80; ++col) ASSERT_NE(t.cell(0, col).ch, 7) << what << ": no bell glyph";
    }
}

TEST_F(Output, NewlineCounts) {
    // Counts below 1 still give one line end, as 0 and -5 show.
    const std::pair<int16_t, int> cases[] = {{0, 1}, {1, 1}, {3, 3}, {-5, 1}};
    for (auto [count, lines] : cases) {
        CLRWIN(d);
        d.s.lineCount = 0;
        t.run([&](Door& d) { NEWLINE(d, count); });
        EXPECT_EQ(cursor(), lines * 256) << "NEWLINE(" << count << ")";
        EXPECT_EQ(d.s.lineCount, lines) << "one page check per line end";
    }
}

// A column is rubbed out by backspace, blank, backspace, and counts below 1 are taken as 1. With
// count 3 the cursor goes from column 5 to 2 and "ab" is left.
TEST_F(Output, Backspc) {
    const std::pair<int16_t, int> cases[] = {{0, 1}, {1, 1}, {-3, 1}, {3, 3}, {5, 5}};
    for (auto [count, copies] : cases) {
        CLRWIN(d);
        t.run([](Door& d) { DOOROUT(d, "abcde"); });
        t.run([&](Door& d) { BACKSPC(d, count); });
        std::string erase;
        for (int i = 0; i < copies; ++i) erase += "\b \b";
        // BACKSPC leaves its complete erase string in workText, so the bytes can be checked
        // without a caller.
        EXPECT_EQ(d.s.workText, erase) << "BACKSPC(" << count << ")";
        EXPECT_EQ(cursor(), 5 - copies) << "BACKSPC(" << count << ")";
        EXPECT_EQ(t.row(0), std::string("abcde").substr(0, size_t(5 - copies)));
    }
}

// The ANSI setting makes no difference to the local screen: rows 0-22 become default cells and the
// cursor goes home either way.
TEST_F(Output, ClrscrInLocalModeClearsTheWindowOnly) {
    labelRows();
    t.pc->screen.setCursor(10, 10);
    for (int16_t ansi : {0, 1}) {
        d.s.ansiGraphics = ansi;
        t.run([](Door& d) { CLRSCR(d); });
        for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(r, c), Cell{}) << r << "," << c;
        expectStatusRowsUntouched();
        EXPECT_EQ(cursor(), 0);
    }
}

TEST_F(Output, AnsioutOnlyForAnsiCallers) {
    labelRows();
    t.pc->screen.setCursor(5, 7);
    std::string before = t.screenText();
    d.s.ansiGraphics = 0;
    // The clear sequence at the end would wipe the labels if any of the text got through to the
    // screen.
    t.run([](Door& d) { ANSIOUT(d, "\x1b[0;1;31mred\x1b[2J"); });
    EXPECT_EQ(t.screenText(), before);
    EXPECT_EQ(cursor(), 0x0507);
    EXPECT_EQ(t.pc->console.attribute(), 0x07);

    d.s.ansiGraphics = 1;
    t.run([](Door& d) { ANSIOUT(d, "\x1b[0;1;31mred"); });
    // Parameter 0 resets, 1 adds brightness (8) and 31 is red, which is 4 in a PC attribute: 8 + 4
    // = 0x0C.
    EXPECT_EQ(t.pc->console.attribute(), 0x0C);
    EXPECT_EQ(t.cell(5, 7).ch, 'r');
    EXPECT_EQ(t.cell(5, 7).attr, 0x0C);
}

// ---- with a caller on the first port ----

struct WithCaller : Output {
    // Set up after the Output base has started its local session, so the caller is added to a door
    // that is already running.
    MemoryLine* line = t.callerOnCom1(2400);  // support: a caller on COM1 at 2400
    // Returns just the bytes that body sends. What earlier steps sent is thrown away first, and
    // the -1 shows that body returned instead of ending the door.
    std::string sent(const std::function<void(Door&)>& body) {
        line->takeSent();
        EXPECT_EQ(t.run(body), -1);
        return line->takeSent();
    }
};

TEST_F(WithCaller, ClrscrSendsTheClearCodeToTheCallerOnly) {
    struct Case {
        int16_t ansi, local;
        std::string sent;
    };
    // Without ANSI the caller gets a form feed, with any nonzero setting tried here the ANSI
    // clear, and in local mode nothing. The local window is cleared in all five cases.
    const Case cases[] = {{0, 0, "\x0c"}, {1, 0, "\x1b[2J"}, {2, 0, "\x1b[2J"}, {0, 1, ""}, {1, 1, ""}};
    for (const Case& c : cases) {
        // Labels and cursor are put back for each case, otherwise a CLRSCR that did nothing would
        // pass from the second case on.
        labelRows();
        t.pc->screen.setCursor(4, 4);
        d.s.ansiGraphics = c.ansi;
        setLocalMode(d, c.local);
        EXPECT_EQ(sent([](Door& d) { CLRSCR(d); }), c.sent) << "ansi " << c.ansi << " local " << c.local;
        for (int r = 0; r < 23; ++r)
            for (int col = 0; col < 80; ++col) ASSERT_EQ(t.cell(r, col), Cell{}) << r << "," << col;
        expectStatusRowsUntouched();
        EXPECT_EQ(cursor(), 0);
    }
}

TEST_F(WithCaller, DprintBellGoesToTheCallerAfterTheLineEnd) {
    // With both flags at 1 the bell byte comes after CR LF, not straight after the text. Local
    // mode sends nothing, bell included.
    const std::tuple<int16_t, int16_t, int16_t, std::string> cases[] = {
        {0, 0, 0, "Hi"},         {0, 1, 0, "Hi\r\n"}, {1, 1, 0, "Hi\r\n\x07"}, {1, 0, 0, "Hi\x07"},
        {2, 2, 0, "Hi"},         {-1, -1, 0, "Hi"},   {1, 1, 1, ""},
    };
    for (const auto& [bell, newline, local, want] : cases) {
        CLRWIN(d);
        setLocalMode(d, local);
        EXPECT_EQ(sent([&](Door& d) { DPRINT(d, "Hi", bell, newline); }), want)
            << "flags " << bell << "," << newline << " local " << local;
        EXPECT_EQ(t.row(0), "Hi") << "the bell never reaches the local screen";
    }
}

TEST_F(WithCaller, LocalCopyThenTheCallersCopy) {
    EXPECT_EQ(sent([](Door& d) { DOOROUT(d, "abc\x1b[1;31m\xFF"); }), "abc\x1b[1;31m\xFF");
    // The colour sequence goes to the caller as it is, but takes up no cells here, so byte 255
    // lands right behind the "c".
    EXPECT_EQ(t.pc->screen.rowBytes(0).substr(0, 4), "abc\xFF");
    EXPECT_EQ(sent([](Door& d) { DOOROUT(d, ""); }), "");
    EXPECT_EQ(sent([](Door& d) { BACKSPC(d, 2); }), "\b \b\b \b");
    EXPECT_EQ(sent([](Door& d) { NEWLINE(d, 2); }), "\r\n\r\n");
    d.s.ansiGraphics = 0;
    EXPECT_EQ(sent([](Door& d) { ANSIOUT(d, "\x1b[0;1;33m"); }), "");
    d.s.ansiGraphics = 1;
    EXPECT_EQ(sent([](Door& d) { ANSIOUT(d, "\x1b[0;1;33m"); }), "\x1b[0;1;33m");
    setLocalMode(d, 1);
    EXPECT_EQ(sent([](Door& d) { DOOROUT(d, "local only"); }), "");
    // The cursor path leads here: four glyphs on row 0, two columns back, two line ends down to
    // row 2. The ANSIOUT calls do not move it.
    EXPECT_EQ(t.row(2), "local only");
}

// ---- DOOROUT: the output window is rows 0-22 ----

TEST_F(Output, DooroutTwoBytesAtTheLastWindowCell) {
    labelRows();
    t.run([](Door& d) {
        // Row 22, column 79, the last cell of the window.
        SETCUR(d, 0x164F);
        DOOROUT(d, "AB");
    });
    // "A" fills the last cell, and the wrap scrolls the window up by one instead of entering row
    // 23. So "A" ends on row 21 beside the old row 22 label, and "B" opens row 22.
    EXPECT_EQ(t.cell(21, 79).ch, 'A');
    EXPECT_EQ(t.row(22), "B");
    EXPECT_EQ(t.row(21).substr(0, 5), "row22");
    EXPECT_EQ(t.row(0), "row1");
    EXPECT_EQ(cursor(), 0x1601);
    expectStatusRowsUntouched();
}

TEST_F(Output, DooroutWithTheCursorInTheStatusRows) {
    labelRows();
    t.run([](Door& d) {
        // Row 24, column 0, below the window. The byte makes the window scroll one row and is then
        // written on row 22.
        SETCUR(d, 0x1800);
        DOOROUT(d, "Z");
    });
    EXPECT_EQ(t.row(22), "Z");
    EXPECT_EQ(t.row(21), "row22");
    EXPECT_EQ(t.row(0), "row1");
    EXPECT_EQ(cursor(), 0x1601);
    expectStatusRowsUntouched();
}

// The cursor is brought back into the window only when there is a byte to write, so empty text
// leaves it at row 24, column 5, and nothing scrolls.
TEST_F(Output, DooroutEmptyTextMakesNoCursorTest) {
    labelRows();
    t.run([](Door& d) {
        SETCUR(d, 0x1805);
        DOOROUT(d, "");
    });
    EXPECT_EQ(cursor(), 0x1805);
    EXPECT_EQ(t.row(0), "row0");
}

TEST_F(Output, DooroutLineEndsAndWrapsStayInTheWindow) {
    labelRows();
    t.run([](Door& d) {
        SETCUR(d, 0x1600);
        DOOROUT(d, "lastline\r\n");
    });
    EXPECT_EQ(t.row(21), "lastline");
    EXPECT_EQ(t.row(22), "");
    EXPECT_EQ(cursor(), 0x1600);
    expectStatusRowsUntouched();

    // 200 characters from row 22: two wraps, two scrolls.
    std::string text;
    for (int i = 0; i < 200; ++i) text.push_back(char('a' + i % 26));
    t.run([&](Door& d) { DOOROUT(d, text); });
    // The 200 characters split into 80, 80 and 40. Two scrolls carry the full rows up to 20 and
    // 21, and the cursor stops at column 40 of row 22.
    EXPECT_EQ(t.row(20), text.substr(0, 80));
    EXPECT_EQ(t.row(21), text.substr(80, 80));
    EXPECT_EQ(t.row(22), text.substr(160));
    EXPECT_EQ(cursor(), 0x1600 + 40);
    expectStatusRowsUntouched();

    // A cursor move into the status rows inside the text is undone before the next byte.
    t.run([](Door& d) { DOOROUT(d, "\x1b[25;1HQ"); });
    // The sequence counts from 1, so its row 25 is row 24 here. The window scrolls before the "Q",
    // which therefore stands alone on row 22.
    EXPECT_EQ(t.row(22), "Q");
    expectStatusRowsUntouched();
}

// Byte 255 is a glyph like any other; it never reads the keyboard.
TEST_F(Output, DooroutShowsByte255) {
    t.typeLocal("k");
    // The literal is split because "\xFFb" would be read as one hex escape.
    t.run([](Door& d) { DOOROUT(d, "a\xFF" "b"); });
    EXPECT_EQ(t.pc->screen.rowBytes(0).substr(0, 3), "a\xFF" "b");
    EXPECT_EQ(t.pc->keyboard.size(), 1u);
}

TEST_F(Output, ClrwinAndClrall) {
    labelRows();
    t.pc->screen.setCursor(9, 9);
    t.run([](Door& d) { CLRWIN(d); });
    EXPECT_EQ(t.row(22), "");
    expectStatusRowsUntouched();
    EXPECT_EQ(cursor(), 0);
    // The cursor is moved away again so that the last check proves CLRALL homes it too.
    t.pc->screen.setCursor(9, 9);
    t.run([](Door& d) { CLRALL(d); });
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(r, c), Cell{}) << r << "," << c;
    EXPECT_EQ(cursor(), 0);
}

TEST_F(Output, GetcurAndSetcur) {
    uint16_t got = 0;
    t.run([&](Door& d) {
        // Row 23, column 74: SETCUR does not hold the cursor inside the output window.
        SETCUR(d, 0x174A);
        got = GETCUR(d);
    });
    EXPECT_EQ(got, 0x174A);
    EXPECT_EQ(cursor(), 0x174A);
}

TEST_F(Output, CursorSwitchUsesTheLowByte) {
    const std::pair<int16_t, uint16_t> cases[] = {
        {1, 0x0607}, {0, 0x2000}, {256, 0x2000}, {257, 0x0607}, {-1, 0x0607}, {0x7F00, 0x2000},
    };
    for (auto [on, shape] : cases) {
        t.run([&](Door& d) { CURSOR(d, on); });
        EXPECT_EQ(t.pc->screen.cursorShape(), shape) << "CURSOR(" << on << ")";
    }
}

// KEYHIT returns the waiting key word, scan code high and character low (0x1E61 is "a"), or 0 when
// none waits, and leaves the key in place. READKEY removes it and returns the character, or a code
// of its own for a key without one.
TEST_F(Output, KeyhitPeeksAndReadkeyTakes) {
    t.pressKey(keyWord(scan::kF10, 0));
    t.pressKey(keyWordForChar('a'));
    uint16_t peek1 = 0, peek2 = 0, peek3 = 0, peek4 = 0;
    int16_t k1 = 0, k2 = 0;
    t.run([&](Door& d) {
        peek1 = KEYHIT(d);
        peek2 = KEYHIT(d);
        k1 = READKEY(d);
        peek3 = KEYHIT(d);
        k2 = READKEY(d);
        peek4 = KEYHIT(d);
    });
    EXPECT_EQ(peek1, 0x4400);
    EXPECT_EQ(peek2, 0x4400);
    EXPECT_EQ(k1, key::kF10);
    EXPECT_EQ(peek3, 0x1E61);
    EXPECT_EQ(k2, 'a');
    EXPECT_EQ(peek4, 0);
}

TEST_F(Output, ReadkeyExtendedKeys) {
    const std::pair<uint8_t, int16_t> cases[] = {
        {scan::kF5, key::kF5},     {scan::kF8, key::kF8},   {scan::kCtrlF10, key::kCtrlF10},
        {scan::kHome, key::kHome}, {scan::kUp, key::kUp},   {scan::kEnd, key::kEnd},
        {scan::kDown, key::kDown}, {scan::kPgDn, key::kPgDn},
    };
    for (auto [code, want] : cases) {
        // Character 0 marks an extended key, so READKEY has to go by the scan code.
        t.pressKey(keyWord(code, 0));
        int16_t got = 0;
        t.run([&](Door& d) { got = READKEY(d); });
        EXPECT_EQ(got, want);
    }
}

// Unlike DOOROUT, VIDWRITE does not act on control bytes or escape sequences: CR, LF and ESC each
// fill a cell, and the cell keeps its attribute.
TEST_F(Output, VidwriteWritesGlyphsAndKeepsColours) {
    for (int c = 0; c < 80; ++c) t.pc->screen.set(23, c, Cell{' ', 0x70});
    t.run([](Door& d) {
        SETCUR(d, 0x170A);
        VIDWRITE(d, "A\rB\n\x1b[2J");
    });
    std::string bytes = t.pc->screen.rowBytes(23);
    EXPECT_EQ(bytes.substr(10, 9), "A\rB\n\x1b[2J ");
    for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(23, c).attr, 0x70);
    // Eight bytes, eight columns: A, CR, B, LF, ESC, "[", "2" and "J".
    EXPECT_EQ(cursor(), 0x170A + 8);
    EXPECT_EQ(t.row(22), "");
    EXPECT_EQ(t.row(24), "");

    // Past column 79 the text is cut: nothing lands on the next row.
    t.run([](Door& d) {
        // Column 78 leaves room for two of the three characters.
        SETCUR(d, 0x174E);
        VIDWRITE(d, "xyz");
    });
    EXPECT_EQ(t.pc->screen.rowBytes(23).substr(78), "xy");
    EXPECT_EQ(t.row(24), "");
    EXPECT_EQ(t.pc->screen.row(), 23);
}

TEST_F(Output, NobreakPointsCtrlBreakAtAnEmptyHandler) {
    t.run([](Door& d) { NOBREAK(d); });
    // DOS calls interrupt 0x23 on Ctrl-Break. The handler put there must return with the registers
    // as they were, since the interrupted program goes on using them.
    FarPtr v = t.pc->machine.memory().vector(0x23);
    EXPECT_TRUE(t.pc->machine.hasRoutine(v));
    Regs r;
    r.ax = 0x1234;
    r.dx = 0x5678;
    Regs copy = r;
    t.pc->machine.intr(0x23, r);
    EXPECT_EQ(r.ax, copy.ax);
    EXPECT_EQ(r.dx, copy.dx);
}

}  // namespace
}  // namespace morvath
