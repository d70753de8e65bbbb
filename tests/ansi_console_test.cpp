// The DOS ANSI console: bytes in, cursor and cells out.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pc/bios/text_screen.h"
#include "pc/dos/ansi_console.h"

namespace morvath {
namespace {

// Pairs a fresh screen with the ANSI console that draws on it, so a test can stream bytes in and
// then look at cells and cursor. The order of the two members matters: the console is built from
// the screen, and members are constructed in the order they are declared. The operator returns the
// object itself, so writes can be chained.
struct Console {
    TextScreen screen;
    AnsiConsole console{screen};
    Console& operator<<(const std::string& bytes) {
        console.write(bytes);
        return *this;
    }
};

struct At {
    int row, col;
    uint8_t ch;
    uint8_t attr;
};

// One parsed entry of the fixture file. The defaults count as expectations too: an entry without a
// cursor line expects the cursor at 0,0. An attr of -1 means no attr line was given; check() does
// not look at attr, only the SelectGraphics test does.
struct Case {
    std::string group, name;
    std::string in;
    int row = 0, col = 0;        // cursor afterwards
    std::vector<At> cells;       // cells to check
    std::vector<int> blankRows;  // rows that must be all blank (any attribute)
    int attr = -1;               // SelectGraphics: the attribute after the bytes
};

std::string rep(char c, int n) { return std::string(size_t(n), c); }

// The bytes of a case's text: \xHH, \\, \{ and {N*text}.
std::string unescape(const std::string& t, size_t& i, char stop) {
    // The index is shared with the caller by reference, which lets a repeat group call this
    // function again for its inner text and carry on where that call stopped. Groups can therefore
    // nest: {2*a{3*b}} gives abbbabbb. The stop character itself is left unread.
    std::string out;
    while (i < t.size() && t[i] != stop) {
        char c = t[i++];
        if (c == '\\' && i < t.size()) {
            char e = t[i++];
            // Exactly two hex digits are taken, so \x1b5 is ESC followed by the character 5. With
            // fewer than two characters left, the x is kept as a plain letter.
            if (e == 'x' && i + 2 <= t.size()) {
                out.push_back(char(std::stoi(t.substr(i, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(e);
            }
        } else if (c == '{') {
            // For {3*ab} the count is the text before the star, the inner call returns ab and
            // stops on the brace, and ababab is appended.
            size_t star = t.find('*', i);
            int n = std::stoi(t.substr(i, star - i));
            i = star + 1;
            std::string unit = unescape(t, i, '}');
            ++i;  // the closing brace
            for (int k = 0; k < n; ++k) out += unit;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string bytesOf(const std::string& t) {
    size_t i = 0;
    // NUL as the stop character means the whole text is read. An escaped \x00 still gets through,
    // because escapes are consumed before the stop test sees them.
    return unescape(t, i, '\0');
}

// The cases of one group from tests/fixtures/console/cases.txt.
std::vector<Case> casesOf(const std::string& group) {
    // If the file cannot be opened the loop reads nothing and the result is empty; the minimum
    // counts in the tests turn that into a failure.
    std::ifstream in(MORVATH_SOURCE_DIR "/tests/fixtures/console/cases.txt", std::ios::binary);
    std::vector<Case> all;
    std::string line;
    bool open = false;
    while (std::getline(in, line)) {
        // An empty line ends the current case, and lines after it are ignored until the next
        // header. A # line is skipped without ending the case.
        if (line.empty()) {
            open = false;
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            Case c;
            size_t close = line.find(']');
            c.group = line.substr(1, close - 1);
            // The name starts after the bracket and one space. The length test covers a bare
            // [group] header, where substr would start past the end of the line and throw.
            c.name = close + 2 <= line.size() ? line.substr(close + 2) : "";
            all.push_back(c);
            open = true;
            continue;
        }
        if (!open) continue;
        Case& c = all.back();
        std::istringstream f(line.substr(line.find(':') + 1));
        std::string key = line.substr(0, line.find(':'));
        if (key == "in") {
            // Cut from the raw line instead of read through the stream, because extraction would
            // drop leading spaces and stop at the first one inside the text. The 4 skips "in: ".
            c.in = bytesOf(line.substr(4));
        } else if (key == "cursor") {
            f >> c.row >> c.col;
        } else if (key == "cell") {
            At a{};
            std::string ch, attr;
            f >> a.row >> a.col >> ch >> attr;
            // The character was read as a word, so a space has to be written in the fixture as
            // \x20. The attribute that follows is hex without a prefix, so 1F means 0x1F.
            a.ch = uint8_t(bytesOf(ch).at(0));
            a.attr = uint8_t(std::stoi(attr, nullptr, 16));
            c.cells.push_back(a);
        } else if (key == "blank") {
            // Takes row numbers until extraction fails, so one line can name several rows.
            for (int r; f >> r;) c.blankRows.push_back(r);
        } else if (key == "attr") {
            std::string attr;
            f >> attr;
            c.attr = std::stoi(attr, nullptr, 16);
        }
    }
    std::vector<Case> picked;
    for (Case& c : all)
        if (c.group == group) picked.push_back(std::move(c));
    return picked;
}

// Runs one case on a console of its own, so no colour, cursor or half-read sequence carries over
// from the case before. The trace puts the case's name, or its bytes if it has none, into each
// failure message.
void check(const Case& c) {
    SCOPED_TRACE(c.name.empty() ? testing::PrintToString(c.in) : c.name);
    Console t;
    t << c.in;
    EXPECT_EQ(t.screen.row(), c.row);
    EXPECT_EQ(t.screen.col(), c.col);
    for (const At& a : c.cells) {
        const Cell& cell = t.screen.at(a.row, a.col);
        EXPECT_EQ(int(cell.ch), int(a.ch)) << "char at " << a.row << "," << a.col;
        EXPECT_EQ(int(cell.attr), int(a.attr)) << "attr at " << a.row << "," << a.col;
    }
    for (int r : c.blankRows) EXPECT_EQ(t.screen.rowText(r), "") << "row " << r;
}

void checkGroup(const std::string& group, size_t atLeast) {
    std::vector<Case> cases = casesOf(group);
    // Without a minimum, a renamed group or an unreadable fixture file would give zero cases and
    // the test would pass having checked nothing.
    ASSERT_GE(cases.size(), atLeast) << "cases of " << group << " in tests/fixtures/console/cases.txt";
    for (const Case& c : cases) check(c);
}

TEST(AnsiConsole, WrapAndScroll) { checkGroup("WrapAndScroll", 18); }

TEST(AnsiConsole, Glyphs) {
    // Every byte that is not BEL BS TAB LF CR ESC is a CP437 glyph.
    std::string all;
    // Leaves out six of the 256 values, which makes 250 glyphs. From byte 11 on, a glyph's
    // position is no longer its value: byte 11 is at index 7.
    for (int b = 0; b < 256; ++b)
        if (b != 7 && b != 8 && b != 9 && b != 10 && b != 13 && b != 27) all.push_back(char(b));
    Console t;
    t << all;
    ASSERT_EQ(all.size(), 250u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(t.screen.at(int(i / 80), int(i % 80)).ch, uint8_t(all[i])) << "byte " << i;
    // 250 glyphs on 80 columns fill three rows and ten cells of the fourth, hence row 3, column
    // 10.
    EXPECT_EQ(t.screen.row(), 3);
    EXPECT_EQ(t.screen.col(), 10);
}

TEST(AnsiConsole, CursorSequences) { checkGroup("CursorSequences", 25); }

TEST(AnsiConsole, SelectGraphics) {
    std::vector<Case> cases = casesOf("SelectGraphics");
    ASSERT_GE(cases.size(), 43u);
    for (const Case& c : cases) {
        Console t;
        // The added X makes the colour visible in a cell, so the attribute is checked both as the
        // console reports it and as it is written. Column 1 afterwards shows that the sequence
        // itself printed nothing.
        t << c.in << "X";
        EXPECT_EQ(int(t.console.attribute()), c.attr) << testing::PrintToString(c.in);
        EXPECT_EQ(int(t.screen.at(0, 0).attr), c.attr) << testing::PrintToString(c.in);
        EXPECT_EQ(t.screen.col(), 1) << testing::PrintToString(c.in);
    }
}

TEST(AnsiConsole, MalformedSequencesAreSwallowed) { checkGroup("MalformedSequencesAreSwallowed", 16); }

TEST(AnsiConsole, ResetGoesBackToPowerOn) {
    Console t;
    // Changes everything the reset has to undo: colours, wrap, the saved cursor, and a sequence
    // broken off after its first digit.
    t << "\x1b[1;44m\x1b[?7l\x1b[5;5H\x1b[s\x1b[3";
    t.console.reset();
    EXPECT_EQ(t.console.attribute(), 0x07);
    EXPECT_TRUE(t.console.wrapEnabled());
    t << "9HX\x1b[u";  // not the rest of the old sequence
    // The 9 is printed as text at 4,4, which is 5;5 counted from zero, so the reset drops the
    // unfinished sequence but leaves the cursor where it was. The restore then goes to 0,0, not to
    // the position saved before the reset.
    EXPECT_EQ(t.screen.at(4, 4).ch, '9');
    EXPECT_EQ(t.screen.row(), 0);
    EXPECT_EQ(t.screen.col(), 0);
}

TEST(AnsiConsole, CursorSetElsewhereIsHonoured) {
    // The BIOS may move the cursor between two console writes.
    Console t;
    t << "ab";
    t.screen.setCursor(10, 20);
    t << "c\x1b[A";
    // The c must land where setCursor put the cursor, not after "ab". It advances to column 21,
    // and ESC[A then moves up from row 10 to 9.
    EXPECT_EQ(t.screen.at(10, 20).ch, 'c');
    EXPECT_EQ(t.screen.row(), 9);
    EXPECT_EQ(t.screen.col(), 21);
}

// ---- real art ----

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a sequential read of the file delivers: up to the first Ctrl-Z, or up
// to a trailing SAUCE record and its comment block.
std::string artBytes(const std::string& file) {
    size_t z = file.find('\x1a');
    if (z != std::string::npos) return file.substr(0, z);
    if (file.size() >= 128 && file.compare(file.size() - 128, 7, "SAUCE00") == 0) {
        size_t end = file.size() - 128;
        // The count is a single byte, read as unsigned so that values above 127 stay positive. Two
        // comment lines, for example, make a block of 5 + 2 * 64 = 133 bytes.
        size_t comments = uint8_t(file[end + 104]);
        size_t block = 5 + 64 * comments;
        // The block is cut only when it fits before the record and starts with its own marker;
        // otherwise just the 128-byte record goes. Testing the size first keeps the unsigned
        // subtraction from wrapping round.
        if (comments && end >= block && file.compare(end - block, 5, "COMNT") == 0) end -= block;
        return file.substr(0, end);
    }
    return file;
}

std::string fixture(const char* name) {
    return artBytes(readFile(std::filesystem::path(MORVATH_FIXTURES) / name));
}

// Compares a run of cells within one row; it does not continue on the next row, so row and length
// must fit in 80 columns. A negative attr leaves the colours unchecked.
void expectText(const TextScreen& s, int row, int col, const std::string& text, int attr = -1) {
    for (size_t i = 0; i < text.size(); ++i) {
        const Cell& c = s.at(row, col + int(i));
        EXPECT_EQ(c.ch, uint8_t(text[i])) << "'" << text << "' at " << row << "," << col + int(i);
        if (attr >= 0) {
            EXPECT_EQ(int(c.attr), attr) << "'" << text << "' at " << row << "," << col + int(i);
        }
    }
}

TEST(AnsiConsoleArt, EveryFixtureGoesThrough) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MORVATH_FIXTURES)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::string whole = readFile(entry.path());
        // Each file is played twice, cut as a reader would see it and then whole, so the bytes
        // after a Ctrl-Z or in a SAUCE record also reach the parser.
        for (const std::string& bytes : {artBytes(whole), whole}) {
            Console t;
            for (unsigned char b : bytes) {
                // Written byte by byte so the cursor can be checked after each one, in the middle
                // of sequences too.
                t.console.write(b);
                ASSERT_TRUE(t.screen.row() >= 0 && t.screen.row() < 25 && t.screen.col() >= 0 &&
                            t.screen.col() < 80);
            }
        }
        ++files;
    }
    EXPECT_GE(files, 15);
}

TEST(AnsiConsoleArt, GaMainHomesOn2JAndWrapsFromColumn80) {
    // 2J without H homes; each later line is CR LF ESC[A ESC[79C and 80 cells:
    // the first lands in column 79 of the row above, the rest fill columns 0-78.
    Console t;
    // Starting away from the corner makes the test depend on 2J homing the cursor; otherwise the
    // art would be drawn from row 12 on.
    t.screen.setCursor(12, 40);
    t << fixture("x84-ga-main.ans");
    const TextScreen& s = t.screen;
    expectText(s, 0, 17, "\xb0", 0x07);
    expectText(s, 0, 28, "\xb0", 0x03);  // 36: cyan
    expectText(s, 0, 29, "\xb2", 0x30);  // 30;46: black on cyan
    expectText(s, 2, 32, "ga");
    expectText(s, 11, 14, "Main");
    expectText(s, 13, 10, "[a] ccount");
    expectText(s, 19, 30, "[/g] oodbye fast");
    expectText(s, 20, 30, "[/n] ode chat");
    for (int r = 12; r <= 20; ++r) expectText(s, r, 79, " ");
    EXPECT_EQ(s.rowText(21), "");
    EXPECT_EQ(s.row(), 21);
    EXPECT_EQ(s.col(), 0);
    EXPECT_EQ(t.console.attribute(), 0x07);
}

TEST(AnsiConsoleArt, TetrisLineFeedKeepsTheColumn) {
    // 79 cells a row, then LF (column stays 79), then a CUP to the next row.
    Console t;
    t << fixture("x84-tetris.ans");
    const TextScreen& s = t.screen;
    expectText(s, 0, 0, "\xb1", 0x01);  // 0;34
    expectText(s, 0, 1, "\xb1", 0x18);  // 1;30;44
    expectText(s, 0, 79, " ", 0x07);     // never written
    expectText(s, 21, 64, "made by: jojo", 0x10);
    EXPECT_EQ(s.row(), 23);
    // A line feed that also returned to column 0 would fail here.
    EXPECT_EQ(s.col(), 79);
}

TEST(AnsiConsoleArt, JahMenuStopsBeforeSauce) {
    Console t;
    t << fixture("x84-jah-menu.ans");
    const TextScreen& s = t.screen;
    expectText(s, 0, 63, "\xb3", 0x0F);
    expectText(s, 0, 74, rep(' ', 6), 0x08);  // 30m spaces fill the row...
    expectText(s, 1, 0, "\xdb", 0x0F);        // ...and the first line wraps
    expectText(s, 1, 54, "_,\xda", 0x0F);
    expectText(s, 1, 57, "+", 0x07);
    expectText(s, 20, 75, "jah", 0x08);
    expectText(s, 21, 0, "\xdb", 0x0F);
    expectText(s, 22, 0, "\xdd", 0x0F);
    EXPECT_EQ(s.rowText(23), "");            // no SAUCE text shown
    EXPECT_EQ(s.rowText(24), "");
    EXPECT_EQ(s.row(), 23);
    EXPECT_EQ(s.col(), 0);
}

TEST(AnsiConsoleArt, Issue158MenuWithEraseLineAndCursorLeft) {
    Console t;
    t << fixture("icy-issue_158.ans");
    const TextScreen& s = t.screen;
    std::string law = "First Law of Socio-Genetics:  Celibacy is not hereditary.";
    expectText(s, 24, 0, law, 0x17);
    // The law is 57 characters long, so the erase has to fill the last 23 cells, and with the
    // current colours 0x17, not the default 0x07.
    expectText(s, 24, int(law.size()), rep(' ', 80 - int(law.size())), 0x17);  // K
    std::string hello = "Hello, Omnibrain.  You have 1233 Minutes Remaining.";
    expectText(s, 0, 0, hello, 0x17);
    expectText(s, 0, int(hello.size()), rep(' ', 80 - int(hello.size())), 0x17);
    expectText(s, 2, 0, "File Area: Uploads in Uploads", 0x17);
    expectText(s, 9, 1, "[", 0x19);
    expectText(s, 9, 2, "M", 0x17);
    expectText(s, 9, 3, "] ", 0x19);
    expectText(s, 9, 5, "Messages Section", 0x17);
    expectText(s, 14, 1, "[Y] You Have File(s) Waiting for You!");
    expectText(s, 14, 57, "[Tab] Toggle Menu/BG");
    expectText(s, 23, 57, "[/]   Feedback to Sysop");  // ends on column 79, no scroll
    EXPECT_EQ(s.row(), 7);
    EXPECT_EQ(s.col(), 0);
}

TEST(AnsiConsole, SeededRandomBytes) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(158);
    const std::string alphabet = "\x1b\x1b\x1b[[[[0123456789;;;?=:> \r\n\b\t\x07HfABCDJKmsuhln7";
    Console t;
    for (int i = 0; i < (1 << 20); ++i) {
        uint32_t r = rng();
        // The two lowest bits choose the source: three times in four a character from the
        // alphabet, otherwise an arbitrary byte. ESC, [ and ; are repeated in the alphabet so that
        // sequences start and grow often.
        uint8_t b = (r & 3) ? uint8_t(alphabet[(r >> 8) % alphabet.size()]) : uint8_t(r >> 16);
        t.console.write(b);
        if ((i & 1023) == 0) {
            ASSERT_TRUE(t.screen.row() >= 0 && t.screen.row() < 25);
            ASSERT_TRUE(t.screen.col() >= 0 && t.screen.col() < 80);
        }
    }
    // Whatever state it was left in, a new sequence takes over.
    t << "\x1b[0m\x1b[2J\x1b[?7hAB";
    // An A in the corner needs 2J to have homed the cursor, and 0x07 needs 0m to have cleared
    // whatever colours the random bytes left.
    EXPECT_EQ(t.screen.at(0, 0), (Cell{'A', 0x07}));
    EXPECT_EQ(t.screen.row(), 0);
    EXPECT_EQ(t.screen.col(), 2);
}

}  // namespace
}  // namespace morvath
