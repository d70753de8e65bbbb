// The DOS ANSI console: bytes in, cursor and cells out.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/bios/text_screen.h"
#include "platform/dos/ansi_console.h"

namespace morvath {
namespace {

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

struct Case {
    const char* name;
    std::string in;
    int row, col;              // cursor afterwards
    std::vector<At> cells;     // cells to check
    std::vector<int> blankRows;  // rows that must be all blank (any attribute)
};

std::string rep(char c, int n) { return std::string(size_t(n), c); }

void check(const Case& c) {
    SCOPED_TRACE(c.name);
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

TEST(AnsiConsole, WrapAndScroll) {
    const Case cases[] = {
        {"79 chars stay on the row", rep('x', 79), 0, 79, {{0, 78, 'x', 0x07}}, {1}},
        {"80 chars wrap at once", rep('x', 80), 1, 0, {{0, 79, 'x', 0x07}}, {1}},
        {"80 chars then CR LF leave an empty row", rep('x', 80) + "\r\nY", 2, 1, {{2, 0, 'Y', 0x07}}, {1}},
        {"bottom-right cell scrolls all 25 rows",
         "A\x1b[2;1HB\x1b[25;80HZ", 24, 0, {{0, 0, 'B', 0x07}, {23, 79, 'Z', 0x07}}, {24}},
        {"scrolled-in row takes the current attribute",
         "\x1b[25;80H\x1b[44mZ", 24, 0, {{24, 0, ' ', 0x17}, {24, 79, ' ', 0x17}, {0, 0, ' ', 0x07}}, {}},
        {"LF keeps the column", "abc\ndef", 1, 6, {{1, 3, 'd', 0x07}}, {}},
        {"LF at the bottom scrolls", "A\x1b[25;10HB\n", 24, 10, {{23, 9, 'B', 0x07}}, {0, 24}},
        {"CR goes to column 0", "abc\rX", 0, 1, {{0, 0, 'X', 0x07}, {0, 1, 'b', 0x07}}, {}},
        {"BS moves left without erasing", "ab\b", 0, 1, {{0, 1, 'b', 0x07}}, {}},
        {"BS at column 0 does nothing", "\b\bX\nY\r\b", 1, 0, {{0, 0, 'X', 0x07}}, {}},
        {"BEL prints nothing", "a\x07" "b", 0, 2, {{0, 1, 'b', 0x07}}, {}},
        {"TAB to the next multiple of 8", "ab\tc\t\tX", 0, 25, {{0, 8, 'c', 0x07}, {0, 24, 'X', 0x07}}, {}},
        {"TAB writes spaces in the current attribute", "\x1b[41mab\t", 0, 8, {{0, 7, ' ', 0x47}}, {}},
        {"TAB near the end of the row wraps", "\x1b[1;75H\tX", 1, 1, {{1, 0, 'X', 0x07}}, {}},
        {"wrap off: cursor sticks at column 79",
         "\x1b[?7l" + rep('x', 85) + "Y", 0, 79, {{0, 78, 'x', 0x07}, {0, 79, 'Y', 0x07}}, {1}},
        {"wrap off at the bottom-right does not scroll",
         "A\x1b[=7l\x1b[25;80HYZ", 24, 79, {{0, 0, 'A', 0x07}, {24, 79, 'Z', 0x07}}, {}},
        {"wrap back on", "\x1b[?7l\x1b[1;80HY\x1b[?7hZ", 1, 0, {{0, 79, 'Z', 0x07}}, {}},
        {"wrap off by plain 7l too", "\x1b[7l\x1b[1;80HYZ", 0, 79, {{0, 79, 'Z', 0x07}}, {1}},
    };
    for (const Case& c : cases) check(c);
}

TEST(AnsiConsole, Glyphs) {
    // Every byte that is not BEL BS TAB LF CR ESC is a CP437 glyph.
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 7 && b != 8 && b != 9 && b != 10 && b != 13 && b != 27) all.push_back(char(b));
    Console t;
    t << all;
    ASSERT_EQ(all.size(), 250u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(t.screen.at(int(i / 80), int(i % 80)).ch, uint8_t(all[i])) << "byte " << i;
    EXPECT_EQ(t.screen.row(), 3);
    EXPECT_EQ(t.screen.col(), 10);
}

TEST(AnsiConsole, CursorSequences) {
    const Case cases[] = {
        {"H homes", "abc\x1b[H", 0, 0, {}, {}},
        {"H row;col from 1", "\x1b[5;10H", 4, 9, {}, {}},
        {"f like H", "\x1b[5;10f", 4, 9, {}, {}},
        {"0;0 is 1;1", "\x1b[3;3H\x1b[0;0H", 0, 0, {}, {}},
        {"row only", "\x1b[3H", 2, 0, {}, {}},
        {"column only", "\x1b[;5H", 0, 4, {}, {}},
        {"CUP clamps", "\x1b[99;99H", 24, 79, {}, {}},
        {"CUP clamps huge numbers", "\x1b[99999999999999999999;123456789012H", 24, 79, {}, {}},
        {"A B C D", "\x1b[10;10H\x1b[3A\x1b[2C\x1b[B\x1b[4D", 7, 7, {}, {}},
        {"0 count is 1", "\x1b[10;10H\x1b[0A\x1b[0D", 8, 8, {}, {}},
        {"A stops at the top", "\x1b[3;5H\x1b[9A", 0, 4, {}, {}},
        {"B stops at the bottom", "\x1b[3;5H\x1b[99B", 24, 4, {}, {}},
        {"C stops at column 79", "\x1b[255C", 0, 79, {}, {}},
        {"D stops at column 0", "abc\x1b[255D", 0, 0, {}, {}},
        {"huge count saturates", "\x1b[5;5H\x1b[99999999999999999999999A", 0, 4, {}, {}},
        {"s and u", "\x1b[5;5H\x1b[s\x1b[10;10HX\x1b[uY", 4, 5, {{4, 4, 'Y', 0x07}, {9, 9, 'X', 0x07}}, {}},
        {"u before any s goes home", "\x1b[5;5H\x1b[u", 0, 0, {}, {}},
        {"u keeps one position", "\x1b[2;2H\x1b[s\x1b[3;3H\x1b[s\x1b[u\x1b[9;9H\x1b[u", 2, 2, {}, {}},
        {"terminal probe leaves the cursor where it was",
         "\x1b[4;4H\x1b[s\x1b[255B\x1b[255C\x1b[6n\x1b[u", 3, 3, {}, {}},
        {"2J clears in the current attribute and homes",
         "abc\x1b[10;10Hd\x1b[44m\x1b[2J", 0, 0, {{0, 0, ' ', 0x17}, {9, 9, ' ', 0x17}, {24, 79, ' ', 0x17}}, {}},
        {"J with any parameter clears the whole screen", "abc\x1b[5;5Hdef\x1b[J", 0, 0, {}, {0, 4}},
        {"1J clears the whole screen", "abc\x1b[5;5Hdef\x1b[1J", 0, 0, {}, {0, 4}},
        {"K erases cursor to end of row",
         "abcdef\x1b[3D\x1b[41m\x1b[K", 0, 3,
         {{0, 2, 'c', 0x07}, {0, 3, ' ', 0x47}, {0, 79, ' ', 0x47}, {1, 0, ' ', 0x07}}, {}},
        {"K at column 0 erases the row", "abc\nxyz\r\x1b[K", 1, 0, {{0, 0, 'a', 0x07}}, {1}},
        {"6n shows nothing", "\x1b[6nX", 0, 1, {{0, 0, 'X', 0x07}}, {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(AnsiConsole, SelectGraphics) {
    struct Sgr {
        std::string in;  // written after power-on, then a glyph
        uint8_t attr;
    };
    const Sgr cases[] = {
        {"", 0x07},
        {"\x1b[m", 0x07},
        {"\x1b[33m", 0x06},              // plain yellow is brown
        {"\x1b[1;33m", 0x0E},            // bold yellow
        {"\x1b[0;1;33m", 0x0E},
        {"\x1b[1m\x1b[33m", 0x0E},       // intensity sticks through later colours
        {"\x1b[1m\x1b[31m\x1b[44m\x1b[32m", 0x1A},
        {"\x1b[1;33m\x1b[0m", 0x07},
        {"\x1b[1;33m\x1b[m", 0x07},      // no parameter is 0
        {"\x1b[1;33m\x1b[;36m", 0x03},   // empty first parameter is 0
        {"\x1b[30m", 0x00}, {"\x1b[31m", 0x04}, {"\x1b[32m", 0x02}, {"\x1b[33m", 0x06},
        {"\x1b[34m", 0x01}, {"\x1b[35m", 0x05}, {"\x1b[36m", 0x03}, {"\x1b[37m", 0x07},
        {"\x1b[40m", 0x07}, {"\x1b[41m", 0x47}, {"\x1b[42m", 0x27}, {"\x1b[43m", 0x67},
        {"\x1b[44m", 0x17}, {"\x1b[45m", 0x57}, {"\x1b[46m", 0x37}, {"\x1b[47m", 0x77},
        {"\x1b[1;31;44m", 0x1C},
        {"\x1b[5m", 0x87},               // blink
        {"\x1b[5;36;41m", 0xC3},
        {"\x1b[7m", 0x70},               // black on grey
        {"\x1b[31;44;7m", 0x70},
        {"\x1b[1;5;7m", 0xF8},           // keeping intensity and blink
        {"\x1b[7;31m", 0x74},
        {"\x1b[8m", 0x00},               // black on black
        {"\x1b[1;5;32;44;8m", 0x88},
        {"\x1b[1;22m", 0x0F},            // codes the DOS driver did not know
        {"\x1b[1;33;39;49m", 0x0E},
        {"\x1b[93;104m", 0x07},
        {"\x1b[4m", 0x07},
        {"\x1b[38;5;1m", 0x07},          // 5 and 1 are the 256-colour argument
        {"\x1b[38;2;1;5;7;33m", 0x06},
        {"\x1b[48;5;5;1m", 0x0F},
        {"\x1b[31;999999999999m", 0x04},
    };
    for (const Sgr& c : cases) {
        Console t;
        t << c.in << "X";
        EXPECT_EQ(int(t.console.attribute()), int(c.attr)) << testing::PrintToString(c.in);
        EXPECT_EQ(int(t.screen.at(0, 0).attr), int(c.attr)) << testing::PrintToString(c.in);
        EXPECT_EQ(t.screen.col(), 1) << testing::PrintToString(c.in);
    }
}

TEST(AnsiConsole, MalformedSequencesAreSwallowed) {
    std::string manyParams;
    for (int i = 0; i < 1000; ++i) manyParams += ";2";
    const Case cases[] = {
        {"unknown final byte", "a\x1b[1;2;3zb", 0, 2, {{0, 1, 'b', 0x07}}, {}},
        {"private mode", "a\x1b[?25lb\x1b[?25h\x1b[?33h\x1b[?1000h", 0, 2, {{0, 1, 'b', 0x07}}, {}},
        {"intermediate byte", "a\x1b[0 qb\x1b[2 J", 0, 2, {{0, 0, 'a', 0x07}, {0, 1, 'b', 0x07}}, {}},
        {"'>' marks a foreign sequence", "\x1b[>4;1mX\x1b[>c", 0, 1, {{0, 0, 'X', 0x07}}, {}},
        {"':' marks a foreign sequence", "\x1b[4:3mX\x1b[38:5:1m", 0, 1, {{0, 0, 'X', 0x07}}, {}},
        {"ESC and another byte are dropped", "\x1b" "7a\x1b" "cb\x1bMc", 0, 3, {{0, 2, 'c', 0x07}}, {}},
        {"ESC ESC [ is a sequence", "\x1b\x1b[31mX", 0, 1, {{0, 0, 'X', 0x04}}, {}},
        {"ESC inside a sequence starts a new one", "\x1b[3\x1b[32mX", 0, 1, {{0, 0, 'X', 0x02}}, {}},
        {"CR inside a sequence ends it unseen", "ab\x1b[1\rX", 0, 3, {{0, 2, 'X', 0x07}}, {}},
        {"LF inside a sequence ends it unseen", "ab\x1b[1;\nX", 0, 3, {{0, 2, 'X', 0x07}}, {1}},
        {"high byte inside a sequence ends it unseen", "\x1b[1\xdbX", 0, 1, {{0, 0, 'X', 0x07}}, {}},
        {"ESC at the very end waits", "X\x1b", 0, 1, {}, {}},
        {"ESC [ at the very end waits", "X\x1b[", 0, 1, {}, {}},
        {"too many parameters", "\x1b[5;5H\x1b[3;4" + manyParams + "HX", 2, 4, {{2, 3, 'X', 0x07}}, {}},
        {"endless digits", "\x1b[3;3H\x1b[" + rep('9', 100000) + "DX", 2, 1, {{2, 0, 'X', 0x07}}, {}},
        {"endless separators", "\x1b[" + rep(';', 100000) + "mX", 0, 1, {{0, 0, 'X', 0x07}}, {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(AnsiConsole, ResetGoesBackToPowerOn) {
    Console t;
    t << "\x1b[1;44m\x1b[?7l\x1b[5;5H\x1b[s\x1b[3";
    t.console.reset();
    EXPECT_EQ(t.console.attribute(), 0x07);
    EXPECT_TRUE(t.console.wrapEnabled());
    t << "9HX\x1b[u";  // not the rest of the old sequence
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
        size_t comments = uint8_t(file[end + 104]);
        size_t block = 5 + 64 * comments;
        if (comments && end >= block && file.compare(end - block, 5, "COMNT") == 0) end -= block;
        return file.substr(0, end);
    }
    return file;
}

std::string fixture(const char* name) {
    return artBytes(readFile(std::filesystem::path(MORVATH_FIXTURES) / name));
}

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
        for (const std::string& bytes : {artBytes(whole), whole}) {
            Console t;
            for (unsigned char b : bytes) {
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
    std::mt19937 rng(158);
    const std::string alphabet = "\x1b\x1b\x1b[[[[0123456789;;;?=:> \r\n\b\t\x07HfABCDJKmsuhln7";
    Console t;
    for (int i = 0; i < (1 << 20); ++i) {
        uint32_t r = rng();
        uint8_t b = (r & 3) ? uint8_t(alphabet[(r >> 8) % alphabet.size()]) : uint8_t(r >> 16);
        t.console.write(b);
        if ((i & 1023) == 0) {
            ASSERT_TRUE(t.screen.row() >= 0 && t.screen.row() < 25);
            ASSERT_TRUE(t.screen.col() >= 0 && t.screen.col() < 80);
        }
    }
    // Whatever state it was left in, a new sequence takes over.
    t << "\x1b[0m\x1b[2J\x1b[?7hAB";
    EXPECT_EQ(t.screen.at(0, 0), (Cell{'A', 0x07}));
    EXPECT_EQ(t.screen.row(), 0);
    EXPECT_EQ(t.screen.col(), 2);
}

}  // namespace
}  // namespace morvath
