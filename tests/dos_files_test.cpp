// Numbered text and record files: line ends, the Ctrl-Z and SAUCE ends, records.
#include <algorithm>
#include <vector>

#include "dos_fixture.h"

namespace morvath::test {
namespace {

using Lines = std::vector<std::string>;

// Both helpers write or open a file on the temporary C: drive and read it to the end through a
// numbered file, then check what a read past the end gives.
class DosFiles : public DosTest {
protected:
    // A missing fixture reads as an empty string, so callers have to check for that before they
    // compare.
    static std::string fixture(const std::string& name) { return readHost(std::string(MORVATH_FIXTURES) + "/" + name); }
    // If the open fails, eof() is true for a number that is not open, so the loop ends at once and
    // the test fails without hanging. Reads past the end must give an empty line and -1.
    Lines readLines(const std::string& bytes) {
        write("T.TXT", bytes);
        int f = dos().freeFileNumber();
        EXPECT_TRUE(dos().openText(f, "T.TXT"));
        Lines out;
        while (!dos().eof(f)) out.push_back(dos().readLine(f));
        EXPECT_EQ(dos().readLine(f), "");
        EXPECT_EQ(dos().readChar(f), -1);
        dos().close(f);
        return out;
    }
    // readChar returns an int, which keeps byte 0xFF apart from the -1 at the end. The cast to
    // char is done after eof() has said there is a byte.
    std::string readChars(const std::string& dosName) {
        int f = dos().freeFileNumber();
        EXPECT_TRUE(dos().openText(f, dosName));
        std::string out;
        while (!dos().eof(f)) out.push_back(char(dos().readChar(f)));
        EXPECT_EQ(dos().readChar(f), -1);
        dos().close(f);
        return out;
    }
};

TEST_F(DosFiles, LineEnds) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // Some literals are split after \x1a because the hex escape would otherwise take the following
    // b as another digit. The last case gives explicit lengths, since a plain literal would end at
    // its first NUL. In "a\r\x1a\n" the byte after the CR is Ctrl-Z, so the text ends there and
    // the LF behind it gives no extra line.
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},  // mixed, no final line end
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
        {"\r\n", {""}},
        {"", {}},
        {"a\x1a" "b\r\n", {"a"}},
        {"a\r\n\x1a" "b\r\n", {"a"}},
        {"a\r\x1a\n", {"a"}},
        {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string(1, '\0')}},
    };
    for (const Case& c : cases) {
        // PrintToString writes control bytes as escapes, which keeps the trace readable.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(readLines(c.bytes), c.lines);
    }
}

TEST_F(DosFiles, LinesAcrossTheReadBuffer) {
    // A CR LF pair split by the 64 KiB buffer, and a line longer than the buffer.
    std::string first(65535, 'x');
    // With 65535 bytes in front, the CR is the last byte of the first 65536 and the LF the first
    // of the next block; a reader that forgets the CR would report an empty line between them. The
    // 300000 bytes after that need more than four buffers for one line.
    std::string longLine(300000, 'y');
    EXPECT_EQ(readLines(first + "\r\n" + longLine + "\rz"), (Lines{first, longLine, "z"}));
}

TEST_F(DosFiles, CharactersAndEof) {
    write("C.TXT", "ab\r\n");
    int f = dos().freeFileNumber();
    ASSERT_TRUE(dos().openText(f, "c.txt"));
    std::vector<int> got;
    while (!dos().eof(f)) got.push_back(dos().readChar(f));
    // Character reads pass CR and LF through as 13 and 10, unlike line reads, which swallow them.
    EXPECT_EQ(got, (std::vector<int>{'a', 'b', 13, 10}));
    EXPECT_TRUE(dos().eof(f));
    // Every byte value but Ctrl-Z comes through.
    std::string all;
    // 26 is left out because it would end the text. 255 is the value most easily confused with the
    // end mark.
    for (int b = 0; b < 256; ++b)
        if (b != 26) all.push_back(char(b));
    write("ALL.BIN", all);
    EXPECT_EQ(readChars("ALL.BIN"), all);
}

TEST_F(DosFiles, SequentialReadStopsBeforeMetadata) {
    struct Case {
        const char* file;
        size_t dataBytes;  // what a reader gets, and the record length
    };
    const Case cases[] = {
        {"sauce.txt", 12},            // Ctrl-Z, comment block, SAUCE
        {"x84-jah-menu.ans", 1856},   // SAUCE without a Ctrl-Z
        {"x84-xk-polit.ans", 1398},   // Ctrl-Z right before SAUCE
        {"x84-tetris.ans", 4121},     // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = fixture(c.file);
        ASSERT_FALSE(bytes.empty());
        write("ART.ANS", bytes);
        // The expected text is a prefix of the fixture itself, so the bytes are compared as well
        // as the count.
        EXPECT_EQ(readChars("ART.ANS"), bytes.substr(0, c.dataBytes));
        int f = dos().freeFileNumber();
        ASSERT_TRUE(dos().openRecords(f, "ART.ANS", false));
        // Opening for records hides the same tail as reading text, so both views agree on where
        // the data ends.
        EXPECT_EQ(dos().length(f), int64_t(c.dataBytes));
        dos().close(f);
    }
}

TEST_F(DosFiles, SauceRecordVariants) {
    auto sauce = [](int comments) {
        // 7 + 121 makes the 128 bytes of a SAUCE record, and byte 104 holds the number of comment
        // lines.
        std::string s = "SAUCE00" + std::string(121, ' ');
        s[104] = char(comments);
        return s;
    };
    std::string data(300, 'd');
    // Two comment lines of 64 bytes behind a 5 byte mark, 133 bytes in all.
    std::string comnt = "COMNT" + std::string(64 * 2, 'c');
    struct Case {
        std::string bytes;
        int64_t length;
    };
    // In the third case a count of 1 points 5 + 64 = 69 bytes back, where there is no COMNT mark.
    // Then the record alone is cut off and the block stays as data: 300 + 133 = 433.
    const Case cases[] = {
        {data + comnt + sauce(2), 300},
        {data + "\x1a" + comnt + sauce(2), 300},
        {data + comnt + sauce(1), 300 + int64_t(comnt.size())},   // the count does not match the block
        {data + sauce(2), 300},                                    // no block where the count says
        {data + "\x1a" + sauce(0), 300},
        {sauce(0), 0},
        {"SAUCE00", 7},                                            // too short to be a record
        {data + sauce(0) + "x", 300 + 128 + 1},                    // not at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        write("S.ANS", c.bytes);
        int f = dos().freeFileNumber();
        ASSERT_TRUE(dos().openRecords(f, "S.ANS", true));
        EXPECT_EQ(dos().length(f), c.length);
        dos().close(f);
        // Without a Ctrl-Z find() gives npos, the largest size_t, so min() picks the length. With
        // one, both values are 300.
        EXPECT_EQ(readChars("S.ANS").size(), std::min(size_t(c.length), c.bytes.find('\x1a')));
    }
}

TEST_F(DosFiles, Records) {
    struct Case {
        size_t size;
        // The last count is the read just past the end, which must give 0; a short last record
        // gives the bytes it has.
        std::vector<int> counts;  // records 1, 2, ... then 0
    };
    const Case cases[] = {
        {0, {0}},
        {1023, {1023, 0}},
        {1024, {1024, 0}},
        {1025, {1024, 1, 0}},
        {2048, {1024, 1024, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes;
        // i * 7 alone repeats every 256 bytes, so all 1024 byte records would look alike. Adding i
        // / 251 makes them differ: byte 0 is 0 and byte 1024 is 4, and a read of the wrong record
        // is noticed.
        for (size_t i = 0; i < c.size; ++i) bytes.push_back(char(i * 7 + i / 251));
        write("R.DAT", bytes);
        int f = dos().freeFileNumber();
        ASSERT_TRUE(dos().openRecords(f, "r.dat", false));
        EXPECT_EQ(dos().length(f), int64_t(c.size));
        std::string got;
        for (size_t k = 0; k < c.counts.size(); ++k) {
            uint8_t buf[1024];
            // Records are numbered from 1, hence k + 1.
            int n = dos().readRecord(f, int32_t(k + 1), buf);
            EXPECT_EQ(n, c.counts[k]);
            got.append(reinterpret_cast<char*>(buf), size_t(std::max(n, 0)));
        }
        EXPECT_EQ(got, bytes);
        uint8_t buf[1024];
        // Numbers below 1 name no record and read as empty, with the file still open.
        EXPECT_EQ(dos().readRecord(f, 0, buf), 0);
        EXPECT_EQ(dos().readRecord(f, -5, buf), 0);
        dos().close(f);
    }
}

TEST_F(DosFiles, FileNumbers) {
    write("A.TXT", "a");
    mkdir("DIR");
    EXPECT_EQ(dos().freeFileNumber(), 1);
    // A failed open must not use up its number: a missing file, a directory, an unmapped drive and
    // number 0 all leave 1 free and the count at 0.
    EXPECT_FALSE(dos().openText(1, "MISSING.TXT"));
    EXPECT_FALSE(dos().openText(1, "DIR"));
    EXPECT_FALSE(dos().openText(1, "Q:\\A.TXT"));
    EXPECT_FALSE(dos().openText(0, "A.TXT"));
    EXPECT_EQ(dos().freeFileNumber(), 1);
    EXPECT_EQ(dos().openFileCount(), 0);

    ASSERT_TRUE(dos().openText(1, "a.txt"));
    EXPECT_FALSE(dos().openText(1, "A.TXT"));  // in use
    EXPECT_EQ(dos().freeFileNumber(), 2);
    // Number 3 is taken while 2 is free, so the next free number is the lowest gap, not one above
    // the highest in use. The same file may be open under two numbers.
    ASSERT_TRUE(dos().openRecords(3, "A.TXT", true));
    EXPECT_EQ(dos().freeFileNumber(), 2);
    EXPECT_EQ(dos().openFileCount(), 2);
    dos().close(1);
    EXPECT_EQ(dos().freeFileNumber(), 1);
    dos().closeAll();
    EXPECT_EQ(dos().openFileCount(), 0);
    // Closed or never opened numbers read as ended.
    EXPECT_TRUE(dos().eof(3));
    EXPECT_EQ(dos().readLine(7), "");
    EXPECT_EQ(dos().readChar(7), -1);
    EXPECT_EQ(dos().length(7), 0);
    // Closing a number that was not opened must simply return.
    dos().close(7);
}

}  // namespace
}  // namespace morvath::test
