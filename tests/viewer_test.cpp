// The paged file viewer: blocks, pieces, the first-byte controls, the first-line
// clear screen, the prompts' answers and the abort keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "support/test_door.h"
#include "viewer/showfile.h"

namespace morvath::test {
namespace {

const std::string kYellow = "\x1b[0;1;33m";
// These texts are compared byte for byte, the closing space included, so their spelling must match
// what the viewer sends.
const std::string kMorePlain = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
const std::string kAnyKeyPlain = "Press [Any Key] To Continue ";

// Backspace, space, backspace for each character: the way a prompt is wiped from the line it
// stands on.
std::string erase(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\b \b";
    return s;
}
// The counts are the lengths of the prompts, 45 and 28 with the closing space. A change to either
// text needs its count changed too.
const std::string kMoreShown = kMorePlain + erase(45);
const std::string kAnyKeyShown = kAnyKeyPlain + erase(28);

// n lines of `width` bytes each, the last byte of each a line feed.
std::string lines(int n, int width = 40, char first = 'a') {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Line k starts at offset k * width, so the tests can cut at line ends by arithmetic: with
        // 40 bytes a line, three lines are 120 bytes.
        s += std::string(size_t(width - 1), char(first + i % 26));
        s += '\n';
    }
    return s;
}

// A file of `size` bytes without line feeds except at the given offsets.
std::string withLineFeeds(size_t size, const std::vector<size_t>& at) {
    std::string s(size, ' ');
    // The filler repeats every 23 characters, which does not divide 1024, so a block that is lost,
    // doubled or swapped shifts the pattern and shows up in the comparison.
    for (size_t i = 0; i < size; ++i) s[i] = char('A' + i % 23);
    for (size_t p : at) s[p] = '\n';
    return s;
}

// A door in local mode on the test PC whose local echo is recorded byte by byte; the
// script answers prompts: each entry is a key word pressed when the door next waits
// with an empty keyboard.
class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        t.startSession();  // support: local, as start-up leaves it, an hour to go
        // Long enough that no page prompt comes up unless a test sets a shorter page.
        d.s.pageLength = 30000;
        FarPtr tap = t.pc->machine.installRoutine(Machine::kBiosSegment, [this](Regs& r) {
            // DOS function 06h writes the character in DL, except that FFh asks for input instead.
            // This is decided before the service runs, while the registers still hold the request.
            bool echo = r.ah() == 0x06 && r.dl() != 0xFF;
            if (echo) local.push_back(char(r.dl()));
            t.pc->dos.service(r);
            // Runs after the byte has been recorded and written, so the hook can look at the end
            // of the local echo.
            if (echo && onEcho) onEcho();
            if (r.ah() == 0x3E && afterClose) afterClose();
        });
        t.pc->machine.memory().setVector(0x21, tap);
        t.onIdle([this] {
            // One key at a time and only into an empty keyboard, so each entry waits for its own
            // prompt and is not taken by a check between pieces.
            if (!script.empty() && t.pc->keyboard.empty()) {
                t.pressKey(script.front());
                script.pop_front();
            }
        });
    }
    void answer(const std::string& keys) {
        // Read as unsigned char so that bytes above 127 do not turn negative on the way to
        // keyWordForChar.
        for (unsigned char c : keys) script.push_back(keyWordForChar(c));
    }
    int show(const std::string& name = "NEWS.TXT") {
        // Gives -1 when SHOWFILE returns to its caller, and an exit code when the door ends inside
        // it.
        return t.run([&](Door& door) { SHOWFILE(door, name); });
    }

    TestDoor t;
    Door& d = *t.door;
    std::string local;                  // the local echo
    std::function<void()> afterClose;   // runs after every DOS close (3Eh)
    std::function<void()> onEcho;       // runs after every byte of the local echo
    std::deque<uint16_t> script;
};

struct BlockCase {
    const char* name;
    std::string file;
};

// Sizes and line feeds placed around multiples of the 1024-byte block, where a piece may end
// exactly at a block's edge, just before it or just after it. The local tests and those with a
// caller on the line share this list.
std::vector<BlockCase> blockCases() {
    return {
        {"1023 bytes", withLineFeeds(1023, {100, 500, 1022})},
        {"1024 bytes", withLineFeeds(1024, {100, 500})},
        {"1025 bytes", withLineFeeds(1025, {100, 500, 1024})},
        {"2048 bytes", withLineFeeds(2048, {300, 1500})},
        {"line feed as the last byte of a block", withLineFeeds(2100, {1023, 2047, 2099})},
        {"line feed as the second-to-last byte of a block", withLineFeeds(2100, {1022, 2046})},
        {"line feeds at both ends of blocks", withLineFeeds(3000, {0, 1023, 1024, 2047, 2048})},
        {"no line feed at all", withLineFeeds(2500, {})},
        {"one byte", "x"},
        {"only line feeds", std::string(1030, '\n')},
    };
}

TEST_F(Viewer, EveryByteOnceAcrossBlockBoundaries) {
    const std::vector<BlockCase> cases = blockCases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.dir.write("NEWS.TXT", c.file);
        // The echo collects across calls, so each case starts with an empty record.
        local.clear();
        ASSERT_EQ(show(), -1);
        // The viewer adds a line end before and after the text; between them the file must appear
        // unchanged, whether or not it ends in a line feed.
        EXPECT_EQ(local, "\r\n" + c.file + "\r\n");
        // One counted line per line feed, and one for the closing line end.
        EXPECT_EQ(d.s.lineCount, int16_t(std::count(c.file.begin(), c.file.end(), '\n') + 1));
    }
}

TEST_F(Viewer, EveryByteOnceForAnAnsiCaller) {
    d.s.ansiGraphics = 1;
    // The line feeds at 1022 and 1023 close the first block, so a piece of one byte ends exactly
    // at the block's edge.
    std::string file = withLineFeeds(3000, {10, 1022, 1023, 2047});
    t.dir.write("NEWS.TXT", file);
    ASSERT_EQ(show(), -1);
    // The colour goes out once, after the opening line end and before the first byte of the file.
    EXPECT_EQ(local, "\r\n" + kYellow + file + "\r\n");
}

struct ChoiceCase {
    const char* name;
    int16_t ansiGraphics;
    bool plainExists, graphicsExists;
    std::string shown;  // what is shown; empty: nothing at all
};

// The variant has the same name with a G added. Without it an ANSI caller falls back to the plain
// file, but a plain caller does not fall forward to the variant: with only the variant there,
// nothing at all is shown.
TEST_F(Viewer, ChoosesTheGraphicsVariantForAnsiCallersOnly) {
    const std::vector<ChoiceCase> cases = {
        {"ANSI caller, both files", 1, true, true, "graphics\n"},
        {"ANSI caller, only the variant", 1, false, true, "graphics\n"},
        {"ANSI caller, no variant", 1, true, false, "plain\n"},
        {"plain caller never gets the variant", 0, true, true, "plain\n"},
        {"ansiGraphics 2 is not 1", 2, true, true, "plain\n"},
        {"plain caller, only the variant", 0, false, true, ""},
        {"no file at all", 1, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are removed first, since a file left by the case before would change the
        // choice. Removing a file that does not exist is no error here.
        std::filesystem::remove(t.dir.path() + "/NEWS.TXT");
        std::filesystem::remove(t.dir.path() + "/NEWS.TXTG");
        if (c.plainExists) t.dir.write("NEWS.TXT", "plain\n");
        if (c.graphicsExists) t.dir.write("NEWS.TXTG", "graphics\n");
        d.s.ansiGraphics = c.ansiGraphics;
        local.clear();
        ASSERT_EQ(show(), -1);
        if (c.shown.empty()) {
            EXPECT_EQ(local, "");
        } else {
            // The colour and the variant follow different conditions: any non-zero ansiGraphics
            // brings the colour, but only 1 brings the variant. A value of 2 therefore shows the
            // plain file in yellow.
            std::string colour = c.ansiGraphics != 0 ? kYellow : "";
            EXPECT_EQ(local, "\r\n" + colour + c.shown + "\r\n");
        }
    }
}

TEST_F(Viewer, MissingFileChangesNothing) {
    // Values that a display would overwrite, and a hidden cursor that it would turn on, so a
    // change to any of them shows that the viewer went too far before it noticed the missing file.
    d.s.lineCount = 7;
    d.s.moreStyle = 1;
    d.s.nonStop = 1;
    CURSOR(d, 0);
    std::string before = t.screenText();
    ASSERT_EQ(show("NOSUCH.TXT"), -1);
    // Not even the opening line end goes out.
    EXPECT_EQ(local, "");
    EXPECT_EQ(t.screenText(), before);  // no status area drawn
    EXPECT_FALSE(t.pc->screen.cursorVisible());
    EXPECT_EQ(d.s.lineCount, 7);
    EXPECT_EQ(d.s.moreStyle, 1);
    EXPECT_EQ(d.s.nonStop, 1);
}

TEST_F(Viewer, FileGoneAfterTheTestIsSkippedLikeAMissingOne) {
    t.dir.write("NEWS.TXT", lines(3));
    // ACCESS opens and closes the file: it disappears right after.
    afterClose = [this] { std::filesystem::remove(t.dir.path() + "/NEWS.TXT"); };
    std::string before = t.screenText();
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "");
    EXPECT_EQ(t.screenText(), before);
    // The failed open must not leave a handle behind.
    EXPECT_EQ(t.pc->dos.openFileCount(), 0);
}

TEST_F(Viewer, EmptyFileGivesTwoLineEndsAndTheStatusArea) {
    t.dir.write("NEWS.TXT", "");
    CURSOR(d, 0);
    ASSERT_EQ(show(), -1);
    // An empty file counts as found, unlike a missing one: the opening and the closing line end
    // are sent, the status area is drawn and the cursor is turned on.
    EXPECT_EQ(local, "\r\n\r\n");
    EXPECT_NE(t.row(23).find("JOHN SMITH"), std::string::npos);
    EXPECT_TRUE(t.pc->screen.cursorVisible());
    EXPECT_EQ(t.pc->dos.openFileCount(), 0);
}

TEST_F(Viewer, LeavesTheSessionAsDescribed) {
    t.dir.write("NEWS.TXT", lines(5));
    d.s.pageLength = 2;
    // The script feeds a key only while the door waits, so an answer that no prompt needs stays in
    // the script and cannot disturb the display.
    answer("YYY");
    ASSERT_EQ(show(), -1);
    // The state that a paged display switches on must be back at zero, or later output of the
    // session would stop for prompts or be suppressed.
    EXPECT_EQ(d.s.moreEnabled, 0);
    EXPECT_EQ(d.s.abortOutput, 0);
    EXPECT_EQ(d.s.moreStyle, 0);
    EXPECT_EQ(d.s.redisplay, 0);
    EXPECT_EQ(d.s.statusUserShown, 1);
    EXPECT_TRUE(t.pc->screen.cursorVisible());
    EXPECT_EQ(t.pc->dos.openFileCount(), 0);
}

TEST_F(Viewer, BraceFirstByteBecomesNulAndNoPromptIsShown) {
    // The control character takes the place of the first letter, so the line lengths stay as
    // lines() made them.
    std::string file = "{" + lines(30).substr(1);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 2;
    ASSERT_EQ(show(), -1);
    std::string sent = file;
    // The control byte is not cut out: a NUL goes out in its place and the length is unchanged.
    sent[0] = '\0';
    EXPECT_EQ(local, "\r\n" + sent + "\r\n");
    // With 30 lines on pages of 2, any prompt would have made the door wait.
    EXPECT_EQ(t.clock.waits(), 0);
}

TEST_F(Viewer, AtFirstByteAsksPressAnyKeyPerPageAndAbortKeysOnlyAnswerIt) {
    std::string file = "@" + lines(7).substr(1);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 3;
    // Typed before the file starts: not taken between pieces, they answer the prompts.
    t.typeLocal("\x18\x0b");
    ASSERT_EQ(show(), -1);
    std::string sent = file;
    sent[0] = '\0';
    EXPECT_EQ(local, "\r\n" + sent.substr(0, 120) + kAnyKeyShown + sent.substr(120, 120) +
                         kAnyKeyShown + sent.substr(240) + "\r\n");
}

TEST_F(Viewer, OtherFirstByteOffersRedisplay) {
    std::string file = lines(5);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 3;
    answer("Y");
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "\r\n" + file.substr(0, 120) + kMoreShown + file.substr(120) + "\r\n");
}

TEST_F(Viewer, RedisplayStartsAgainFromTheFirstByteWithFullBlocks) {
    // 21 lines of 100 bytes: three blocks, the last one 52 bytes; the page ends in it.
    std::string file = lines(21, 100);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 21;
    // R answers the first prompt and restarts the file; Y answers the second, after which only the
    // closing line end is left. The restart comes when the last read was the short one of 52
    // bytes, so the size of that read must not carry over.
    answer("RY");
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "\r\n" + file + kMoreShown + file + kMoreShown + "\r\n");
}

TEST_F(Viewer, NoAtAPromptEndsTheDisplay) {
    std::string file = lines(10);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 3;
    answer("N");
    ASSERT_EQ(show(), -1);
    // After N the prompt is still erased; one line end comes from ending the display and one is
    // the usual closing one.
    EXPECT_EQ(local, "\r\n" + file.substr(0, 120) + kMoreShown + "\r\n" + "\r\n");
}

TEST_F(Viewer, ClearScreenInTheFirstLineClearsOnlyTheLocalWindow) {
    std::string file = "Title\x1b[2J top\r\n" + lines(2) + "later \x1b[2J stays\r\n";
    t.dir.write("NEWS.TXT", file);
    // Puts text in the window first and checks that it is there, so that there is something to
    // clear. This output is echoed too, hence the clear of the record that follows.
    DOOROUT(d, "old text\r\n");
    ASSERT_EQ(t.row(0), "old text");
    local.clear();
    int clears = 0;
    // CLRWIN scrolls the window rows 0 to 22 clear (BIOS 06h, AL 0).
    FarPtr video = t.pc->machine.memory().vector(0x10);
    FarPtr spy = t.pc->machine.installRoutine(Machine::kBiosSegment, [&](Regs& r) {
        // Function 06h with AL 0 blanks the window from CX, row 0 column 0, to DX, row 22 column
        // 79. The status rows below it lie outside.
        if (r.ax == 0x0600 && r.cx == 0x0000 && r.dx == 0x164F) ++clears;
        t.pc->video.service(r);
    });
    t.pc->machine.memory().setVector(0x10, spy);
    ASSERT_EQ(show(), -1);
    // The spy holds a reference to the local counter, so the old vector must be back before this
    // function returns and the fixture is taken down.
    t.pc->machine.memory().setVector(0x10, video);
    // The four bytes of the sequence become four NULs in the local echo. The length stays the
    // same, which is why the rest of the file can be cut at firstLine.size(). The same sequence
    // further down passes unchanged.
    std::string firstLine = "Title" + std::string(4, '\0') + " top\r\n";
    EXPECT_EQ(local, "\r\n" + firstLine + file.substr(firstLine.size()) + "\r\n");
    EXPECT_EQ(clears, 1);
}

TEST_F(Viewer, SysopAbortKeyEndsTheDisplayWithTwoLineEnds) {
    std::string file = lines(10);
    t.dir.write("NEWS.TXT", file);
    t.typeLocal("\x18");
    ASSERT_EQ(show(), -1);
    // The key was typed before the display began but is looked at only between pieces, so the
    // first line of 40 bytes still goes out whole.
    EXPECT_EQ(local, "\r\n" + file.substr(0, 40) + "\r\n" + "\r\n");
    EXPECT_TRUE(t.pc->keyboard.empty());
}

TEST_F(Viewer, OtherKeysBetweenPiecesAreDropped) {
    std::string file = lines(10);
    t.dir.write("NEWS.TXT", file);
    t.typeLocal("ab");
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "\r\n" + file + "\r\n");
    // The keys are taken and thrown away, not left for whatever reads the keyboard next.
    EXPECT_TRUE(t.pc->keyboard.empty());
}

TEST_F(Viewer, CtrlXDuringContinuousOutputEndsItOtherKeysAreDropped) {
    std::string file = lines(30);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 10;
    answer("C");
    // Typed with the answer: "a" is dropped right after the prompt, "b" after line 11,
    // and Ctrl-X ends the display after line 12.
    t.clock.onWait = [this, typed = false]() mutable {
        if (!typed && t.pc->keyboard.empty()) {
            t.typeLocal("Cab\x18");
            typed = true;
        }
    };
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "\r\n" + file.substr(0, 400) + kMoreShown + file.substr(400, 80) + "\r\n\r\n");
    // Ending the display does not take back the caller's choice of continuous output.
    EXPECT_EQ(d.s.nonStop, 1);
}

TEST_F(Viewer, ContinuousOutputNeverWaits) {
    std::string file = lines(300);
    t.dir.write("NEWS.TXT", file);
    // A page length of 0 turns paging off: 300 lines go by without one wait.
    d.s.pageLength = 0;
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(local, "\r\n" + file + "\r\n");
    EXPECT_EQ(t.clock.waits(), 0);
}

// ---- a caller on the line ----

// A caller on COM1; t.arrive() puts the caller's bytes in the receive ring before
// the door goes on, t.ringSize() counts them there (support).
class ViewerOnTheLine : public Viewer {
protected:
    void SetUp() override {
        // The base set-up comes first, because it starts the session and installs the recording of
        // the local echo.
        Viewer::SetUp();
        line = t.callerOnCom1();
    }
    // While a prompt waits (the caller has just received it), the caller sends the next group of bytes (and the sysop
    // presses the keys given with it).
    struct Answer {
        std::string fromCaller;
        std::string fromSysop;
    };
    // Hands out the groups in order, one per prompt. The index lives in the hook itself and moves
    // on only when a group has been given.
    void answerFromLine(std::vector<Answer> answers) {
        t.onIdle([this, answers, i = size_t(0)]() mutable {
            const std::string& sent = line->sent();
            auto endsWith = [&](const std::string& p) {
                // The length is tested first; without that the unsigned subtraction would wrap
                // round while little has been sent.
                return sent.size() >= p.size() && sent.compare(sent.size() - p.size(), p.size(), p) == 0;
            };
            bool prompt = endsWith(kMorePlain) || endsWith(kAnyKeyPlain);
            // Waits until the door has taken the bytes of the group before, both from the line and
            // from the ring. Once a prompt is answered its erase sequence follows, so the sent
            // text no longer ends in the prompt and the next group waits for the next one.
            if (!prompt || i >= answers.size() || line->unread() != 0 || t.ringSize() != 0) return;
            line->feed(answers[i].fromCaller);
            t.typeLocal(answers[i].fromSysop);
            ++i;
        });
    }
    // Belongs to the test door's set-up; the fixture uses it and does not delete it.
    MemoryLine* line = nullptr;
};

TEST_F(ViewerOnTheLine, EveryByteOnceToTheCallerAndToTheLocalScreen) {
    for (const auto& c : blockCases()) {
        SCOPED_TRACE(c.name);
        t.dir.write("NEWS.TXT", c.file);
        local.clear();
        // Empties the record of what the caller received, as local.clear() does for the echo.
        line->takeSent();
        ASSERT_EQ(show(), -1);
        EXPECT_EQ(line->sent(), "\r\n" + c.file + "\r\n");
        EXPECT_EQ(local, "\r\n" + c.file + "\r\n");
    }
}

TEST_F(ViewerOnTheLine, FirstLineControlsAsTheCallerAndTheSysopSeeThem) {
    d.s.ansiGraphics = 1;
    std::string file = "{Title\x1b[2J\r\n" + lines(30) + "later \x1b[2J\r\n";
    t.dir.write("NEWS.TXTG", file);
    // Present only to show that it is not chosen when the variant exists.
    t.dir.write("NEWS.TXT", "the plain file\n");
    d.s.pageLength = 5;  // no prompt all the same
    ASSERT_EQ(show(), -1);
    std::string sent = file;
    sent[0] = '\0';
    // The caller gets the clear-screen sequence whole; only the brace has become a NUL.
    EXPECT_EQ(line->sent(), "\r\n" + kYellow + sent + "\r\n");
    std::string echoed = sent;
    // Offset 6 is the control byte plus the five letters of "Title". Only the local echo has the
    // four bytes of the sequence blanked, and only in the first line.
    echoed.replace(6, 4, 4, '\0');
    EXPECT_EQ(local, "\r\n" + kYellow + echoed + "\r\n");
}

TEST_F(ViewerOnTheLine, CallerAnswersRedisplayThenYes) {
    std::string file = lines(21, 100);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 21;
    // Small letters answer the prompt just as capitals do.
    answerFromLine({{"r", ""}, {"y", ""}});
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(line->sent(), "\r\n" + file + kMoreShown + file + kMoreShown + "\r\n");
}

TEST_F(ViewerOnTheLine, AtFileTakesAnyKeyFromTheCallerAndNoAbort) {
    std::string file = "@" + lines(7).substr(1);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 3;
    // From the line as from the keyboard, the two abort keys merely answer this kind of prompt.
    answerFromLine({{"\x18", ""}, {"\x0b", ""}});
    ASSERT_EQ(show(), -1);
    std::string sent = file;
    sent[0] = '\0';
    EXPECT_EQ(line->sent(), "\r\n" + sent.substr(0, 120) + kAnyKeyShown + sent.substr(120, 120) +
                                kAnyKeyShown + sent.substr(240) + "\r\n");
}

struct AbortCase {
    const char* name;
    std::string fromCaller;
    std::string fromSysop;
    bool aborts;
};

// When both sides have a key waiting, the caller's replaces the sysop's, whether that starts or
// prevents the abort. Both keys are used up in either case, so nothing is left for the next
// display.
TEST_F(ViewerOnTheLine, AbortKeysWaitingBetweenPiecesTheCallersByteDecides) {
    const std::vector<AbortCase> cases = {
        {"caller Ctrl-X", "\x18", "", true},
        {"caller Ctrl-K", "\x0b", "", true},
        {"sysop Ctrl-K", "", "\x0b", true},
        {"caller other key: dropped", "q", "", false},
        {"sysop Ctrl-X, caller other key: the caller decides", "q", "\x18", false},
        {"sysop other key, caller Ctrl-X: the caller decides", "\x18", "q", true},
    };
    const std::string file = lines(10);
    t.dir.write("NEWS.TXT", file);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes must be in the ring before the display starts, so that the check after the
        // first line already finds them.
        if (!c.fromCaller.empty()) t.arrive(c.fromCaller);
        t.typeLocal(c.fromSysop);
        local.clear();
        line->takeSent();
        ASSERT_EQ(show(), -1);
        // An abort leaves the first line, the line end of the abort and the closing one; otherwise
        // all ten lines appear.
        std::string want = "\r\n" + (c.aborts ? file.substr(0, 40) + "\r\n" : file) + "\r\n";
        EXPECT_EQ(line->sent(), want);
        EXPECT_EQ(local, want);
        EXPECT_EQ(t.ringSize(), 0u);
        EXPECT_TRUE(t.pc->keyboard.empty());
    }
}

TEST_F(ViewerOnTheLine, DuringContinuousOutputASysopKeyEndsTheCheckAndTheCallersByteWaits) {
    const std::string file = lines(30);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 10;
    // "c" answers the prompt; the sysop's "q" comes while the prompt is erased. At the
    // check right after, "q" is dropped and ends that check, so the caller's Ctrl-X
    // ends the display one line later.
    answerFromLine({{"c\x18", ""}});
    onEcho = [this, pressed = false]() mutable {
        // True at the moment when the last byte of the erase sequence has been echoed, just before
        // the first check of the continuous output. The flag keeps the key from being typed twice.
        if (!pressed && local.size() >= kMoreShown.size() &&
            local.compare(local.size() - kMoreShown.size(), kMoreShown.size(), kMoreShown) == 0) {
            t.typeLocal("q");
            pressed = true;
        }
    };
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(line->sent(), "\r\n" + file.substr(0, 400) + kMoreShown + file.substr(400, 40) + "\r\n\r\n");
}

TEST_F(ViewerOnTheLine, CallersCtrlXRightAfterContinuousEndsTheDisplay) {
    const std::string file = lines(30);
    t.dir.write("NEWS.TXT", file);
    d.s.pageLength = 10;
    // Both bytes arrive together: "c" is the answer and Ctrl-X stays in the ring. With no sysop
    // key in the way the very next check finds it, so no line follows the prompt.
    answerFromLine({{"c\x18", ""}});
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(line->sent(), "\r\n" + file.substr(0, 400) + kMoreShown + "\r\n\r\n");
}

TEST_F(ViewerOnTheLine, LocalModeNeverLooksAtTheLine) {
    const std::string file = lines(10);
    t.dir.write("NEWS.TXT", file);
    t.arrive("\x18");
    setLocalMode(d, 1);
    ASSERT_EQ(show(), -1);
    EXPECT_EQ(line->sent(), "");
    EXPECT_EQ(local, "\r\n" + file + "\r\n");
    EXPECT_EQ(t.ringSize(), 1u);
}

TEST_F(ViewerOnTheLine, CallerWhoHangsUpDuringTheTextEndsTheDoor) {
    t.dir.write("NEWS.TXT", lines(100));
    d.s.pageLength = 10;
    // The line drops while the door waits for an answer, so it is the waiting prompt that must
    // notice the lost carrier and end the door instead of waiting on.
    t.onIdle([this] { line->hangUp(); });  // at the first prompt
    EXPECT_EQ(show(), int(kExitCarrierLost));
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos);
}

}  // namespace
}  // namespace morvath::test
