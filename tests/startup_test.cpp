// Start-up: the configuration file, the drop file and the start-up sequence's ways out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/leave.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "host/lines/memory_line.h"
#include "session/door.h"
#include "startup/access.h"
#include "startup/initdoor.h"
#include "startup/numbers.h"
#include "startup/readers.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::DropFile;
using test::TestDoor;

// ---- numbers as the readers take them ----

TEST(Numbers, LeadingNumbers) {
    // Leading blanks are skipped and reading stops at the first character that can't continue the
    // number, so "1,2,3" is 1. Halves round away from zero: 59.5 gives 60 and -2.5 gives -3.
    // Values out of range stop at the int16 limits, even 400 nines, which are too many for a
    // double. The sign must touch its digits, so "- 5" is 0, as is text without a number.
    const std::pair<std::string, int16_t> int16Cases[] = {
        {"60", 60},       {"  45 minutes", 45}, {"", 0},          {"abc", 0},     {"-7", -7},
        {"99999", 32767}, {"-99999", -32768},   {"32767", 32767}, {"59.5", 60},   {"59.4", 59},
        {"-2.5", -3},     {"1,2,3", 1},         {"+12", 12},      {".6", 1},      {"- 5", 0},
        {std::string(400, '9'), 32767},
    };
    for (const auto& [line, want] : int16Cases) EXPECT_EQ(leadingInt16(line), want) << '"' << line << '"';

    // The same rounding and clamping, at the int32 limits. The smallest value is written as a
    // subtraction because 2147483648 by itself doesn't fit an int32.
    const std::pair<const char*, int32_t> int32Cases[] = {
        {"38400", 38400},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
        {"1000.5", 1001},
    };
    for (auto [line, want] : int32Cases) EXPECT_EQ(leadingInt32(line), want) << '"' << line << '"';

    // Hex differs from the decimal readers in two ways: a leading blank gives 0, and a value too
    // large keeps its low 16 bits instead of being clamped, so "12345" becomes 0x2345. A trailing
    // letter such as the H in "3E8H" just ends the number.
    const std::pair<const char*, uint16_t> hexCases[] = {
        {"3E8", 1000}, {"2F8", 760}, {"", 0},          {"Z3E8", 0},        {"3E8H", 1000},
        {"FFFF", 0xFFFF}, {"12345", 0x2345}, {" 3E8", 0}, {"0", 0},
    };
    for (auto [line, want] : hexCases) EXPECT_EQ(leadingHex16(line), want) << '"' << line << '"';
}

// ---- READDOOR ----

struct Edit {
    // Counted from 1, as the lines of DOOR.SYS are in these tests.
    int line;
    std::string value;
};

// Changes to the standard drop file and the field they should affect. get turns that field into
// text, so one table can cover numbers, strings and joined fields.
struct DropCase {
    std::vector<Edit> edits;
    const char* field;
    std::function<std::string(const DoorSession&)> get;
    std::string want;
};

std::string num(int64_t v) { return std::to_string(v); }

// Reads a drop file of count lines with READDOOR; returns its result.
int16_t readDrop(TestDoor& t, const DropFile& f, size_t count = 52) {
    t.dir.write("DOOR.SYS", f.text(count));
    // The test directory is drive C:, and READDOOR looks for DOOR.SYS in the directory named here.
    t.door->s.dropFilePath = "C:";
    // READDOOR gives 0 or 1 in these tests, so a leftover -9 would show that it never returned.
    // The run result of -1 means the callback came back without ending the program.
    int16_t rc = -9;
    EXPECT_EQ(t.run([&](Door& d) { rc = READDOOR(d); }), -1);
    return rc;
}

TEST(DropFile, Conversions) {
    // One digit after "COM" is used, so "COM10:" is port 1. A zero, a non-digit or a line that is
    // too short gives port 0 and turns on local mode.
    auto comPort = [](const DoorSession& s) { return num(s.comPort) + "/" + num(s.localMode); };
    auto portRate = [](const DoorSession& s) { return num(s.portRate); };
    auto names = [](const DoorSession& s) { return s.firstName + "|" + s.lastName + "|" + s.userName; };
    // Just the exact text "GR" turns graphics on: small letters or a trailing blank turn it off.
    auto ansi = [](const DoorSession& s) { return num(s.ansiGraphics); };
    // Trailing blanks and NULs are cut, while leading blanks and inner NULs remain. The cases with
    // a NUL need the s suffix, because a plain literal would end the string at the first NUL.
    auto password = [](const DoorSession& s) { return s.userPassword; };
    // Follows the same rules as leadingInt16: rounded, capped at 32767, and 0 for text without a
    // number.
    auto minutes = [](const DoorSession& s) { return num(s.minutesAllowed); };
    using namespace std::string_literals;
    const DropCase cases[] = {
        {{{1, "COM0:"}}, "comPort/localMode", comPort, "0/1"},
        {{{1, "COM2:"}}, "comPort/localMode", comPort, "2/0"},
        {{{1, "COM10:"}}, "comPort/localMode", comPort, "1/0"},
        {{{1, ""}}, "comPort/localMode", comPort, "0/1"},
        {{{1, "COM"}}, "comPort/localMode", comPort, "0/1"},
        {{{1, "COMX:"}}, "comPort/localMode", comPort, "0/1"},
        {{{2, "2400"}, {5, "N"}}, "portRate", portRate, "2400"},
        {{{2, "2400"}, {5, "Y"}}, "portRate", portRate, "19200"},
        {{{2, "2400"}, {5, "38400"}}, "portRate", portRate, "38400"},
        {{{2, "9600"}, {5, "No"}}, "portRate", portRate, "9600"},
        {{{2, "9600"}, {5, "Yes"}}, "portRate", portRate, "19200"},
        {{{2, "9600"}, {5, ""}}, "portRate", portRate, "0"},
        {{{2, "9600"}, {5, "n"}}, "portRate", portRate, "0"},
        {{{10, "JOHN SMITH"}}, "names", names, "John|Smith|JOHN SMITH"},
        {{{10, "MARY ANN JONES"}}, "names", names, "Mary|Ann jones|MARY ANN JONES"},
        {{{10, "CHER"}}, "names", names, "Cher||CHER"},
        {{{10, "SYSOP"}, {35, "JIM ADAMS"}}, "names", names, "Jim adams||SYSOP"},
        {{{10, "SYSOP"}, {35, "JIM ADAMS  "}}, "names", names, "Jim adams||SYSOP"},
        {{{10, "Sysop"}, {35, "JIM ADAMS"}}, "names", names, "Sysop||Sysop"},
        {{{10, "SYSOP SMITH"}, {35, "JIM ADAMS"}}, "names", names, "Jim adams|Smith|SYSOP SMITH"},
        {{{10, " JOHN"}}, "names", names, "|John| JOHN"},
        {{{10, "o'NEIL mcDONALD"}}, "names", names, "O'neil|Mcdonald|o'NEIL mcDONALD"},
        {{{20, "GR"}}, "ansiGraphics", ansi, "1"},
        {{{20, "gr"}}, "ansiGraphics", ansi, "0"},
        {{{20, "NG"}}, "ansiGraphics", ansi, "0"},
        {{{20, "7E"}}, "ansiGraphics", ansi, "0"},
        {{{20, "GR "}}, "ansiGraphics", ansi, "0"},
        {{{20, ""}}, "ansiGraphics", ansi, "0"},
        {{{14, "SECRET   "}}, "userPassword", password, "SECRET"},
        {{{14, "SECRET  \0"s}}, "userPassword", password, "SECRET"},
        {{{14, "SE\0CRET"s}}, "userPassword", password, "SE\0CRET"s},
        {{{14, "  PW"}}, "userPassword", password, "  PW"},
        {{{19, "99999"}}, "minutesAllowed", minutes, "32767"},
        {{{19, "59.5"}}, "minutesAllowed", minutes, "60"},
        {{{19, "59.4"}}, "minutesAllowed", minutes, "59"},
        {{{19, " 45"}}, "minutesAllowed", minutes, "45"},
        {{{19, "lots"}}, "minutesAllowed", minutes, "0"},
        {{{16, "99999999999"}}, "timesOn", [](const DoorSession& s) { return num(s.timesOn); }, "2147483647"},
        {{{6, "Y"}, {7, "Yes"}, {8, "y"}, {9, ""}}, "Y flags",
         [](const DoorSession& s) {
             return num(s.screenDisplay) + num(s.printerOn) + num(s.pageBell) + num(s.callerAlarm);
         },
         "1100"},
        {{{22, "Y"}}, "expertMode", [](const DoorSession& s) { return num(s.expertMode); }, "1"},
        {{{22, "YES"}}, "expertMode", [](const DoorSession& s) { return num(s.expertMode); }, "0"},
        {{{4, "7"}, {40, "Y"}}, "nodeNumber", [](const DoorSession& s) { return num(s.nodeNumber); }, "7"},
        {{{4, "7"}, {40, "N"}}, "nodeNumber", [](const DoorSession& s) { return num(s.nodeNumber); }, "0"},
        {{{4, "7"}, {40, "No"}}, "nodeNumber", [](const DoorSession& s) { return num(s.nodeNumber); }, "0"},
        {{{4, "7"}, {40, "n"}}, "nodeNumber", [](const DoorSession& s) { return num(s.nodeNumber); }, "7"},
    };
    for (const DropCase& c : cases) {
        // A new door for each case, so no field carries over from the one before.
        TestDoor t;
        DropFile f;
        std::string where;
        for (const Edit& e : c.edits) {
            f.line(e.line) = e.value;
            where += " line " + std::to_string(e.line) + "=\"" + e.value + "\"";
        }
        // Without a successful read the field check below would tell nothing, so the test stops
        // here and names the edits.
        ASSERT_EQ(readDrop(t, f), 0) << where;
        EXPECT_EQ(c.get(t.door->s), c.want) << c.field << " for" << where;
    }
}

// A field of the record as read, and as it should be.
struct Field {
    const char* name;
    std::string got, want;
};
// The quotes make an empty string visible in a failure and keep the text "0" apart from the number
// 0.
std::string shown(const std::string& v) { return '"' + v + '"'; }
std::string shown(const char* v) { return shown(std::string(v)); }
// Limited to arithmetic types so that strings go to the quoting overloads. Fields of different
// integer widths compare equal to plain int literals once both are text.
template <class Number>
    requires std::is_arithmetic_v<Number>
std::string shown(Number v) {
    return std::to_string(v);
}
// Taking the array by reference keeps its length, so a table can grow without a count to update.
template <size_t N>
void expectFields(const Field (&fields)[N]) {
    for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
}

// Every field of the full 52-line file lands where it belongs.
TEST(DropFile, FullFileFillsTheRecord) {
    TestDoor t;
    DropFile f;
    f.line(3) = "8";
    f.line(36) = "Johnny";
    f.line(37) = "23:00";
    f.line(42) = "11";
    f.line(43) = "11-30-2026";
    f.line(46) = "12";
    f.line(47) = "13";
    f.line(48) = "14";
    f.line(49) = "15";
    f.line(51) = "3";
    f.line(52) = "2";
    ASSERT_EQ(readDrop(t, f), 0);
    const DoorSession& s = t.door->s;
    const Field fields[] = {
        {"comPort", shown(s.comPort), shown(0)},
        {"baudRate", shown(s.baudRate), shown(2400)},
        {"dataBits", shown(s.dataBits), shown(8)},
        {"nodeNumber", shown(s.nodeNumber), shown(1)},  // line 40 is Y
        {"portRate", shown(s.portRate), shown(2400)},
        {"userName", shown(s.userName), shown("JOHN SMITH")},
        {"userCity", shown(s.userCity), shown("Springfield, IL")},
        {"homePhone", shown(s.homePhone), shown("555-123-4567")},
        {"businessPhone", shown(s.businessPhone), shown("555-765-4321")},
        {"userPassword", shown(s.userPassword), shown("SECRET")},
        {"securityLevel", shown(s.securityLevel), shown(100)},
        {"timesOn", shown(s.timesOn), shown(42)},
        {"lastCallDate", shown(s.lastCallDate), shown("12-01-2026")},
        {"minutesAllowed", shown(s.minutesAllowed), shown(60)},
        {"ansiGraphics", shown(s.ansiGraphics), shown(1)},
        {"pageLength", shown(s.pageLength), shown(24)},
        {"expertMode", shown(s.expertMode), shown(0)},
        {"subscriptionDate", shown(s.subscriptionDate), shown("12-31-2027")},
        {"userRecord", shown(s.userRecord), shown(17)},
        {"uploads", shown(s.uploads), shown(5)},
        {"downloads", shown(s.downloads), shown(9)},
        {"dailyDownloadK", shown(s.dailyDownloadK), shown(0)},
        {"dailyDownloadMaxK", shown(s.dailyDownloadMaxK), shown(1000)},
        {"birthDate", shown(s.birthDate), shown("01-01-1970")},
        {"mainDirectory", shown(s.mainDirectory), shown("C:\\BBS\\MAIN")},
        {"genDirectory", shown(s.genDirectory), shown("C:\\BBS\\GEN")},
        {"sysopName", shown(s.sysopName), shown("JIM ADAMS")},
        {"aliasName", shown(s.aliasName), shown("Johnny")},
        {"eventTime", shown(s.eventTime), shown("23:00")},
        {"timeCredits", shown(s.timeCredits), shown(11)},
        {"lastNewScan", shown(s.lastNewScan), shown("11-30-2026")},
        {"maxDailyFiles", shown(s.maxDailyFiles), shown(12)},
        {"filesToday", shown(s.filesToday), shown(13)},
        {"totalUploadK", shown(s.totalUploadK), shown(14)},
        {"totalDownloadK", shown(s.totalDownloadK), shown(15)},
        {"doorsOpened", shown(s.doorsOpened), shown(3)},
        {"messagesLeft", shown(s.messagesLeft), shown(2)},
        {"localMode", shown(s.localMode), shown(1)},
    };
    expectFields(fields);
}

void expectOptionalFieldsUntouched(const DoorSession& s) {
    const Field fields[] = {
        {"aliasName", shown(s.aliasName), shown("")},
        {"eventTime", shown(s.eventTime), shown("")},
        {"timeCredits", shown(s.timeCredits), shown(0)},
        {"lastNewScan", shown(s.lastNewScan), shown("")},
        {"maxDailyFiles", shown(s.maxDailyFiles), shown(0)},
        {"filesToday", shown(s.filesToday), shown(0)},
        {"totalUploadK", shown(s.totalUploadK), shown(0)},
        {"totalDownloadK", shown(s.totalDownloadK), shown(0)},
        {"doorsOpened", shown(s.doorsOpened), shown(0)},
        {"messagesLeft", shown(s.messagesLeft), shown(0)},
    };
    expectFields(fields);
}

TEST(DropFile, ThirtyFiveLinesLeaveTheOptionalFieldsEmpty) {
    TestDoor t;
    DropFile f;
    f.line(4) = "3";
    f.line(40) = "N";  // not in the file
    for (int n = 36; n <= 52; ++n)
        if (n != 40) f.line(n) = "77";
    ASSERT_EQ(readDrop(t, f, 35), 0);
    expectOptionalFieldsUntouched(t.door->s);
    EXPECT_EQ(t.door->s.nodeNumber, 3);
    EXPECT_EQ(t.door->s.sysopName, "JIM ADAMS");
}

TEST(DropFile, FortyLinesWithNInLineFortyClearTheNode) {
    TestDoor t;
    DropFile f;
    f.line(4) = "3";
    f.line(40) = "N";
    for (int n = 41; n <= 52; ++n) f.line(n) = "77";
    ASSERT_EQ(readDrop(t, f, 40), 0);
    EXPECT_EQ(t.door->s.nodeNumber, 0);
    EXPECT_EQ(t.door->s.aliasName, "Johnny");
    EXPECT_EQ(t.door->s.timeCredits, 0);
    EXPECT_EQ(t.door->s.messagesLeft, 0);
}

// The older 31-line form: the missing lines read as empty.
TEST(DropFile, ThirtyOneLinesReadTheMissingOnesAsEmpty) {
    TestDoor t;
    DropFile f;
    ASSERT_EQ(readDrop(t, f, 31), 0);
    const DoorSession& s = t.door->s;
    EXPECT_EQ(s.dailyDownloadMaxK, 1000);  // line 31
    EXPECT_EQ(s.birthDate, "");
    EXPECT_EQ(s.mainDirectory, "");
    EXPECT_EQ(s.genDirectory, "");
    EXPECT_EQ(s.sysopName, "");
    EXPECT_EQ(s.firstName, "John");
    EXPECT_EQ(s.nodeNumber, 1);
    expectOptionalFieldsUntouched(s);
}

TEST(DropFile, OtherLineEndsReadTheSame) {
    DropFile f;
    std::string crlf = f.text();
    // The same lines ended by a lone LF and then by a lone CR.
    for (const char* end : {"\n", "\r"}) {
        TestDoor t;
        std::string other;
        for (const std::string& l : f.lines) other += l + end;
        t.dir.write("DOOR.SYS", other);
        t.door->s.dropFilePath = "C:";
        int16_t rc = -9;
        t.run([&](Door& d) { rc = READDOOR(d); });
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(t.door->s.sysopName, "JIM ADAMS");
        EXPECT_EQ(t.door->s.messagesLeft, 2);
        // The comma doesn't split the field: the line is taken whole.
        EXPECT_EQ(t.door->s.userCity, "Springfield, IL");
    }
}

TEST(DropFile, MissingFileChangesNothing) {
    TestDoor t;
    t.door->s.dropFilePath = "C:\\NOWHERE";
    // Preset to values that can be recognised afterwards, so a reader that reset the record before
    // finding the file missing would be caught.
    t.door->s.localMode = 1;
    t.door->s.userName = "before";
    int16_t rc = -9;
    EXPECT_EQ(t.run([&](Door& d) { rc = READDOOR(d); }), -1);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(t.door->s.userName, "before");
    EXPECT_EQ(t.door->s.localMode, 1);
    EXPECT_EQ(t.pc->dos.openFileCount(), 0);
}

TEST(DropFile, FileIsClosedAfterReading) {
    TestDoor t;
    ASSERT_EQ(readDrop(t, DropFile()), 0);
    EXPECT_EQ(t.pc->dos.openFileCount(), 0);
}

// ---- READCNF ----

struct CnfCase {
    // The file's text and the four settings it should give, in file order: drop file path, BBS
    // name, IRQ in decimal and port base in hex.
    std::string text;
    std::string dropFilePath, bbsName;
    int16_t irqLine, portBase;
};

TEST(ConfigFile, Lines) {
    // Missing lines give empty strings and zeros, and lines after the fourth are ignored. The last
    // line counts even without a line end. The port base is stored in a signed 16-bit field, so
    // FFFF reads back as -1, and the IRQ is clamped, so 99999 becomes 32767.
    const CnfCase cases[] = {
        {"C:\\BBS\r\nMy BBS\r\n", "C:\\BBS", "My BBS", 0, 0},
        {"C:\r\nB\r\n5\r\n", "C:", "B", 5, 0},
        {"C:\r\nB\r\n5\r\n3E8\r\n", "C:", "B", 5, 1000},
        {"C:\r\nB\r\n3\r\n2F8\r\n", "C:", "B", 3, 760},
        {"C:\r\nB\r\n4\r\n\r\n", "C:", "B", 4, 0},
        {"C:\r\nB\r\n4\r\nnone\r\n", "C:", "B", 4, 0},
        {"C:\r\nB\r\n5\r\n3E8\r\n7\r\n2E8\r\n", "C:", "B", 5, 1000},
        {"C:\r\nB\r\n5\r\nFFFF\r\n", "C:", "B", 5, -1},
        {"C:\r\n", "C:", "", 0, 0},
        {"", "", "", 0, 0},
        {"C:\nB\n5\n3E8", "C:", "B", 5, 1000},
        {"C:\r\nB\r\n99999\r\n3E8\r\n", "C:", "B", 32767, 1000},
    };
    for (const CnfCase& c : cases) {
        TestDoor t;
        t.dir.write("MORVATH.CNF", c.text);
        // Starts from values no case expects, which proves that READCNF sets both fields even when
        // the file has no lines for them.
        t.door->cfg.irqLine = 9;
        t.door->cfg.portBase = 9;
        ASSERT_EQ(t.run([](Door& d) { READCNF(d, "MORVATH.CNF"); }), -1) << c.text;
        Door& d = *t.door;
        EXPECT_EQ(d.s.dropFilePath, c.dropFilePath) << c.text;
        EXPECT_EQ(d.s.bbsName, c.bbsName) << c.text;
        EXPECT_EQ(d.cfg.irqLine, c.irqLine) << c.text;
        EXPECT_EQ(d.cfg.portBase, c.portBase) << c.text;
        EXPECT_EQ(d.s.localMode, 1);
        // localFlag has to point into this very session, so that later changes to localMode are
        // seen through it.
        EXPECT_EQ(d.localFlag, &d.s.localMode);
        // READCNF leaves its handle open, unlike READDOOR. The LEAVE test later expects the count
        // to be back at 0.
        EXPECT_EQ(t.pc->dos.openFileCount(), 1) << "the file stays open";
        // The screen text has one line end for each of the 25 rows, so 25 bare line ends mean a
        // blank screen.
        EXPECT_EQ(t.screenText(), std::string(25, '\n')) << "nothing shown";
    }
}

TEST(ConfigFile, MissingFileShowsTheMessageWaitsFiveSecondsAndEnds) {
    TestDoor t;
    t.door->s.ansiGraphics = 1;
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(t.run([](Door& d) { READCNF(d, "MORVATH.CNF"); }), kExitNoConfig);
    // The wait must last five seconds and may overrun by less than one.
    EXPECT_GE(t.clock.monotonicMs() - before, 5000);
    EXPECT_LT(t.clock.monotonicMs() - before, 6000);
    EXPECT_EQ(t.row(0), "");
    EXPECT_EQ(t.row(1), "");
    EXPECT_EQ(t.row(2), "Could Not Read MORVATH.CNF");
    EXPECT_EQ(t.door->s.localMode, 1);
    EXPECT_EQ(t.door->com.openCount, 0);
    for (int c = 0; c < 80; ++c) {
        EXPECT_EQ(t.cell(23, c), Cell{}) << "no status area";
        EXPECT_EQ(t.cell(24, c), Cell{}) << "no status area";
    }
}

// ---- INITDOOR ----

// READCNF then INITDOOR, as the main flow starts; returns the exit status or -1.
int startDoor(TestDoor& t) {
    // The order matters: READCNF supplies the drop file path and port settings that INITDOOR uses.
    // Both share one run, so if READCNF ends the program INITDOOR is never reached.
    return t.run([](Door& d) {
        READCNF(d, "MORVATH.CNF");
        INITDOOR(d);
    });
}

// Covers the 25 by 80 screen with a visible character and a colour, so any cell that start-up
// fails to clear stands out.
void fillScreen(TestDoor& t) {
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) t.pc->screen.set(r, c, Cell{'x', 0x1E});
}

void expectNoStatusArea(TestDoor& t) {
    // Rows count from 0, so these are the last two of the 25. Comparing whole cells catches a
    // leftover colour as well as a leftover character.
    for (int r : {23, 24})
        for (int c = 0; c < 80; ++c) ASSERT_EQ(t.cell(r, c), Cell{}) << "row " << r << " col " << c;
    EXPECT_EQ(t.door->s.statusUserShown, 0);
}

TEST(StartUp, MissingDropFile) {
    TestDoor t;
    t.dir.write("MORVATH.CNF", "C:\\BBS\r\nTest BBS\r\n");
    fillScreen(t);
    // Hidden beforehand, so the visible cursor checked below must be the work of start-up.
    t.pc->screen.setCursorShape(TextScreen::kHiddenShape);
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(startDoor(t), kExitNoDropFile);
    // A missing configuration file holds the screen for five seconds, but a missing drop file ends
    // the program at once.
    EXPECT_EQ(t.clock.monotonicMs(), before) << "no pause";
    // Two blank rows, the message and 22 more blank rows make up the 25, so the x's of fillScreen
    // are gone and the cursor rests on row 3.
    EXPECT_EQ(t.screenText(), "\n\nCould Not Read DOOR.SYS\n" + std::string(22, '\n'));
    EXPECT_EQ(t.pc->screen.row(), 3);
    EXPECT_EQ(t.pc->screen.col(), 0);
    EXPECT_TRUE(t.pc->screen.cursorVisible());
    expectNoStatusArea(t);
    EXPECT_EQ(t.door->s.crlf, "\r\n");
}

struct PortCase {
    const char* line1;
    std::string cnf;
    int16_t irqLine, portBase;  // what the driver is given
};

// With no UART mapped at its address, every COM port is one that cannot be opened.
TEST(StartUp, PortThatCannotBeOpened) {
    // For ports 3 and 4 the driver gets the IRQ and address of the configuration file, or zeros
    // when it has none. For COM1 the 5 and 3E8 are read but then replaced by zeros.
    const PortCase cases[] = {
        {"COM5:", "C:\r\nTest BBS\r\n", 0, 0},
        {"COM3:", "C:\r\nTest BBS\r\n", 0, 0},
        {"COM4:", "C:\r\nTest BBS\r\n9\r\n2E8\r\n", 9, 0x2E8},
        {"COM3:", "C:\r\nTest BBS\r\n5\r\n3E8\r\n", 5, 0x3E8},
        {"COM1:", "C:\r\nTest BBS\r\n5\r\n3E8\r\n", 0, 0},
        {"COM2:", "C:\r\nTest BBS\r\n", 0, 0},
        {"COM9:", "C:\r\nTest BBS\r\n", 0, 0},
    };
    for (const PortCase& c : cases) {
        TestDoor t;
        DropFile f;
        f.line(1) = c.line1;
        t.dir.write("MORVATH.CNF", c.cnf);
        t.dir.write("DOOR.SYS", f.text());
        EXPECT_EQ(startDoor(t), kExitNoPort) << c.line1;
        EXPECT_EQ(t.row(2), "Could Not Initialize Communications Port") << c.line1;
        // READDOOR sets local mode to 0 for a COM port, so a 1 here means the failed opening
        // switched the session back to local.
        EXPECT_EQ(t.door->s.localMode, 1) << c.line1;
        EXPECT_EQ(t.door->com.openCount, 0) << c.line1;
        EXPECT_EQ(t.door->cfg.irqLine, c.irqLine) << c.line1 << " (ports 1 and 2 use the driver's own)";
        EXPECT_EQ(t.door->cfg.portBase, c.portBase) << c.line1;
        expectNoStatusArea(t);
    }
}

TEST(StartUp, LocalSessionStarts) {
    TestDoor t;
    t.writeStandardFiles();
    fillScreen(t);
    int32_t now = 0;
    // Read before start-up for comparison with the times INITDOOR stores.
    t.run([&](Door& d) { now = GETTIME(d); });
    // Interrupt 23h is the DOS Ctrl-Break handler. Start-up must replace it, and the new address
    // must belong to a routine the machine knows.
    FarPtr breakBefore = t.pc->machine.memory().vector(0x23);
    ASSERT_EQ(startDoor(t), -1);
    const DoorSession& s = t.door->s;
    EXPECT_EQ(s.crlf, "\r\n");
    EXPECT_EQ(s.msgTimeUp, "\r\n\r\nYour Time Has Expired!\r\n");
    EXPECT_EQ(s.msgTimeWarn, "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n");
    EXPECT_EQ(s.clearScreenSeq, "\x1b[2J");
    EXPECT_EQ(s.sessionStart, now);
    EXPECT_EQ(s.lastTimeCheck, now);
    EXPECT_EQ(s.startClock, "12:00");
    EXPECT_EQ(s.localMode, 1);
    EXPECT_EQ(s.statusUserShown, 1);
    EXPECT_EQ(t.pc->console.attribute(), 0x0E) << "bright yellow";
    EXPECT_TRUE(t.pc->screen.cursorVisible());
    // Stops at row 23, where the status area begins. The rows above must have lost the x's put
    // there by fillScreen.
    for (int r = 0; r < 23; ++r) EXPECT_EQ(t.row(r), "") << r;
    EXPECT_EQ(t.row(23).substr(0, 21), " 1 (Local) JOHN SMITH");
    // Black on light grey, the reverse of normal text.
    EXPECT_EQ(t.cell(23, 0).attr, 0x70);
    // The status area is drawn at the bottom, yet the cursor must end in the top left corner,
    // where the door's own output begins.
    EXPECT_EQ(t.pc->screen.row(), 0);
    EXPECT_EQ(t.pc->screen.col(), 0);
    FarPtr breakAfter = t.pc->machine.memory().vector(0x23);
    EXPECT_FALSE(breakAfter == breakBefore);
    EXPECT_TRUE(t.pc->machine.hasRoutine(breakAfter));
}

// A caller on the first port: the port is opened, and the caller gets nothing but
// the clear-screen code (the yellow of the start-up stays local).
TEST(StartUp, CallerOnTheFirstPort) {
    for (const char* graphics : {"GR", "NG"}) {
        TestDoor t;
        // The UART has to be in place before startDoor, or the port could not be opened.
        MemoryLine* line = t.adoptLine();  // support: a memory line behind a UART at 3F8h, IRQ 4
        DropFile f;
        f.line(1) = "COM1:";
        f.line(20) = graphics;
        t.writeStandardFiles(f);
        t.dir.write("MORVATH.CNF", "C:\r\nTest BBS\r\n5\r\n3E8\r\n");
        ASSERT_EQ(startDoor(t), -1) << graphics;
        // An ANSI caller gets the escape sequence, any other caller a form feed. Comparing all
        // that was sent also shows that no colour code slipped out.
        EXPECT_EQ(line->sent(), std::string(graphics) == "GR" ? "\x1b[2J" : "\x0c");
        EXPECT_EQ(t.door->s.localMode, 0);
        EXPECT_EQ(t.door->com.openCount, 1);
        // The configuration file says 5 and 3E8, but the first port doesn't use them and both end
        // at 0.
        EXPECT_EQ(t.door->cfg.irqLine, 0);
        EXPECT_EQ(t.door->cfg.portBase, 0);
        // The rate is padded to five places, so "( 2400)" is as wide as "(Local)" and the name
        // starts in the same column.
        EXPECT_EQ(t.row(23).substr(0, 11), " 1 ( 2400) ");
        // back() on an empty list is undefined, so the test stops here if the line format was
        // never set.
        ASSERT_FALSE(line->formats().empty());
        EXPECT_EQ(line->formats().back(), (LineFormat{2400, 8, 'N', 1}));
    }
}

// ---- LEAVE ----

TEST(Leave, LocalGoodbye) {
    for (int16_t ansi : {0, 1}) {
        TestDoor t;
        t.writeStandardFiles(test::DropFile(), "Night Owl");
        ASSERT_EQ(startDoor(t), -1);
        // Set after start-up, so both rounds begin alike and differ only in what LEAVE sees.
        t.door->s.ansiGraphics = ansi;
        t.run([](Door& d) { DOOROUT(d, "\x1b[0;32m"); });  // green, to see whether LEAVE changes it
        int64_t before = t.clock.monotonicMs();
        EXPECT_EQ(t.run([](Door& d) { LEAVE(d); }), kExitLeave);
        // LEAVE pauses for at least one second and less than two.
        EXPECT_GE(t.clock.monotonicMs() - before, 1000);
        EXPECT_LT(t.clock.monotonicMs() - before, 2000);
        EXPECT_EQ(t.row(2), "Returning to Night Owl.");
        EXPECT_EQ(t.cell(2, 0).attr, ansi ? 0x0E : 0x02) << "yellow only for an ANSI caller";
        // The text stays on row 2, but the cursor is put back in the top left corner.
        EXPECT_EQ(t.pc->screen.row(), 0);
        EXPECT_EQ(t.pc->screen.col(), 0);
        // This includes the configuration file that READCNF left open.
        EXPECT_EQ(t.pc->dos.openFileCount(), 0);
    }
}

TEST(Leave, CallerKeepsTheCall) {
    for (const char* graphics : {"GR", "NG"}) {
        TestDoor t;
        MemoryLine* line = t.adoptLine(0x2F8, 3);  // COM2's UART
        DropFile f;
        f.line(1) = "COM2:";
        f.line(20) = graphics;
        t.writeStandardFiles(f, "Night Owl");
        ASSERT_EQ(startDoor(t), -1);
        // Discards the clear-screen code from start-up, so the comparison below covers just what
        // LEAVE sends.
        line->takeSent();
        EXPECT_EQ(t.run([](Door& d) { LEAVE(d); }), kExitLeave);
        std::string goodbye = "\r\n\r\nReturning to Night Owl.\r\n";
        // The colour code resets attributes and then selects bold yellow. It goes out ahead of the
        // text, and only to an ANSI caller.
        EXPECT_EQ(line->sent(), std::string(graphics) == "GR" ? "\x1b[0;1;33m" + goodbye : goodbye);
        EXPECT_EQ(t.door->com.openCount, 0) << "port given back";
        // A modem commonly hangs up when DTR drops, so closing the port must leave it raised for
        // the BBS to go on with the same caller.
        EXPECT_TRUE(line->dtr());
        EXPECT_TRUE(line->rts());
    }
}

// ---- ACCESS ----

TEST(Access, Cases) {
    TestDoor t;
    t.dir.write("NEWS.TXT", "x");
    t.dir.write("SUB/READONLY.TXT", "x");
    // Write permission is removed because ACCESS must ask for no more than reading.
    chmod((t.dir.path() + "/SUB/READONLY.TXT").c_str(), 0444);
    // 0 means the file can be read and 1 that it can't. Names match without regard to case, as in
    // DOS. A directory, an empty name and a name of 5000 characters all count as unreadable.
    const std::pair<std::string, int16_t> cases[] = {
        {"NEWS.TXT", 0},         {"C:\\NEWS.TXT", 0},      {"news.txt", 0},
        {"C:\\SUB\\READONLY.TXT", 0}, {"MISSING.TXT", 1},  {"C:\\NODIR\\NEWS.TXT", 1},
        {"", 1},                 {"SUB", 1},                {std::string(5000, 'A'), 1},
    };
    for (const auto& [name, want] : cases) {
        int16_t got = -9;
        // The count before and after each call must agree, so a handle opened for the check may
        // not stay open, whatever the answer.
        int handles = t.pc->dos.openFileCount();
        t.run([&](Door& d) { got = ACCESS(d, name); });
        EXPECT_EQ(got, want) << name.substr(0, 40);
        EXPECT_EQ(t.pc->dos.openFileCount(), handles) << name.substr(0, 40);
    }
}

// A path too long for DOS is a drop file that cannot be read, not a clobbered PC.
TEST(StartUp, HugeDropFilePath) {
    TestDoor t;
    t.dir.write("MORVATH.CNF", std::string(2000000, 'A') + "\r\nTest BBS\r\n");
    // The status is the one for the drop file, not for the configuration, so READCNF gets through
    // the two-million-character line and the failure comes later.
    EXPECT_EQ(startDoor(t), kExitNoDropFile);
    EXPECT_EQ(t.row(2), "Could Not Read DOOR.SYS");
}

// ---- random input never crashes ----

std::string randomBytes(std::mt19937& rng, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    // pick makes about one byte in five a CR or LF. Evenly spread bytes would give line ends far
    // more rarely, and few inputs would get past the first lines of a file.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    std::string s(length(rng), '\0');
    for (char& c : s) {
        int p = pick(rng);
        c = p == 0 ? '\r' : p == 1 ? '\n' : char(byte(rng));
    }
    return s;
}

TEST(RandomInput, DropFileOfRandomBytes) {
    // A fixed seed repeats the same cases on each run with the same standard library, so the case
    // number in a failure is enough to find it again.
    std::mt19937 rng(20261222);
    for (int i = 0; i < 150; ++i) {
        TestDoor t;
        std::string bytes;
        // Odd cases are random throughout. Even ones keep the standard layout, so that single
        // fields far into the file also meet odd bytes.
        if (i % 2) {
            bytes = randomBytes(rng, 3000);
        } else {  // the standard file with some lines replaced by random bytes
            DropFile f;
            std::uniform_int_distribution<int> lineNo(1, 52);
            // The same line may be drawn twice, so up to eight lines change. A replacement can
            // contain line ends itself, which shifts the lines after it.
            for (int k = 0; k < 8; ++k) f.line(lineNo(rng)) = randomBytes(rng, 40);
            bytes = f.text();
        }
        t.dir.write("MORVATH.CNF", "C:\r\nTest BBS\r\n");
        t.dir.write("DOOR.SYS", bytes);
        int status = startDoor(t);
        // DOOR.SYS exists, so the missing-file status isn't accepted. Random bytes may name a COM
        // port, and none is mapped here, so a port failure is a proper outcome.
        EXPECT_TRUE(status == -1 || status == kExitNoPort) << "case " << i << " status " << status;
        if (status == -1) {
            EXPECT_EQ(t.door->s.statusUserShown, 1);
        }
    }
}

TEST(RandomInput, ConfigFileOfRandomBytes) {
    std::mt19937 rng(19900101);
    for (int i = 0; i < 150; ++i) {
        TestDoor t;
        std::string bytes = randomBytes(rng, 400);
        t.dir.write("MORVATH.CNF", bytes);
        DropFile f;
        // Odd cases ask for COM3, whose IRQ and address come from the random configuration. Even
        // cases are local and don't need a port.
        f.line(1) = i % 2 ? "COM3:" : "COM0:";
        t.dir.write("DOOR.SYS", f.text());
        int status = startDoor(t);
        // A random first line rarely names a directory holding DOOR.SYS, so the missing drop file
        // is allowed here. The missing configuration status isn't, because the file exists even
        // when it is empty.
        EXPECT_TRUE(status == -1 || status == kExitNoDropFile || status == kExitNoPort)
            << "case " << i << " status " << status;
    }
}

}  // namespace
}  // namespace morvath
