// Paging: MORECHK's states and prompts, its hot-key peek, and Press Any Key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/output.h"
#include "core/paging.h"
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

// Key words carry the scan code in the high byte and the character in the low byte, so kY is
// 0x1559. Ctrl-K and Ctrl-X are characters 11 and 24, the same bytes a caller sends for them.
constexpr uint16_t kY = keyWord(0x15, 'Y'), kN = keyWord(0x31, 'N'), kC = keyWord(0x2E, 'C'),
                   kR = keyWord(0x13, 'R'), kSmallN = keyWord(0x31, 'n'), kEnter = keyWord(scan::kEnter, 13),
                   kSpace = keyWord(0x39, ' '), kCtrlK = keyWord(0x25, 11), kCtrlX = keyWord(0x2D, 24),
                   kQ = keyWord(0x10, 'q'), kX = keyWord(0x2D, 'x'), kEsc = keyWord(scan::kEsc, 27);

// Compared letter for letter with the screen row, so these must match what the door prints. The
// blank that ends a prompt is not included, because row() drops closing blanks.
const char* const kMore = "MORE - [Y]es, [N]o, [C]ontinous";
const char* const kMoreR = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay";
const char* const kAnyKey = "Press [Any Key] To Continue";

// A local session with a prompt answerer: while a prompt shows on the cursor's
// row, the next answer is pressed, one at a time.
struct Paging {
    TestDoor t;
    Door& d = *t.door;
    DoorSession& s = d.s;
    // Answers are used in order, and pressed is the index of the next one. A test that sets new
    // answers has to put pressed back to 0.
    std::vector<uint16_t> answers;
    size_t pressed = 0;
    std::string promptSeen;
    bool cursorShownAtPrompt = false;

    Paging() {
        t.startSession();  // support: local, as start-up leaves it, an hour to go
        // Hidden at the start, so that a test can see the prompt show the cursor and hide it again
        // afterwards.
        CURSOR(d, 0);
        SETCUR(d, 0x0500);
        // Runs while the door waits for input. The hook keeps a pointer to this object, so a
        // Paging must stay where it was built.
        t.onIdle([this] {
            std::string row = t.row(t.pc->screen.row());
            // Waits outside a prompt use up no answers.
            if (row.find("MORE -") == std::string::npos && row.find("Press [") == std::string::npos) return;
            promptSeen = row;
            cursorShownAtPrompt = t.pc->screen.cursorVisible();
            // The next answer is pressed only after the door has taken the one before. The final
            // value of pressed thus tells how many keys the prompt asked for.
            if (t.pc->keyboard.empty() && pressed < answers.size()) t.pressKey(answers[pressed++]);
        });
    }
    int cursorRow() const { return t.pc->screen.row(); }
};

// One row of the paging table: the session state and keys before MORECHK, then what must hold
// after it.
struct StateCase {
    const char* name;
    // state before the line end
    int16_t nonStop, pageLength, lineCount, moreEnabled, moreStyle, keepCase;
    std::vector<uint16_t> waiting;  // keys waiting at the line end
    std::vector<uint16_t> answers;  // typed at the prompt
    // next state and effect
    const char* prompt;  // the prompt shown, or nullptr
    int16_t nonStopAfter, lineCountAfter, abortAfter, redisplayAfter;
    // Seen by lastActivity no longer having the value 1 it is given before the call.
    bool activityRestarted;
    // Measured as the number of rows the cursor has moved down.
    int lineEndsSent;
    size_t keysLeft;
};

// MORECHK counts the line first: 5 becomes 6 and goes on, 23 becomes 24, which is the page length,
// and the count restarts at 0. Then either a prompt appears or, in continuous mode, a waiting key
// is looked at; Ctrl-K or Ctrl-X ends that mode. After N the count is 1, not 0, because the line
// end that N sends is counted too.
TEST(Paging, StateTable) {
    const StateCase cases[] = {
        {"counting, line below the page length", 0, 24, 5, 1, 0, 0, {}, {},
         nullptr, 0, 6, 0, 0, false, 0, 0},
        {"counting, page boundary, prompts off", 0, 24, 23, 0, 0, 0, {}, {},
         nullptr, 0, 0, 0, 0, true, 0, 0},
        {"prompting, Y", 0, 24, 23, 1, 0, 0, {}, {kY}, kMore, 0, 0, 0, 0, true, 0, 0},
        {"prompting, Enter", 0, 24, 23, 1, 0, 0, {}, {kEnter}, kMore, 0, 0, 0, 0, true, 0, 0},
        {"prompting, space", 0, 24, 23, 1, 1, 0, {}, {kSpace}, kMoreR, 0, 0, 0, 0, true, 0, 0},
        {"prompting, N", 0, 24, 23, 1, 0, 0, {}, {kN}, kMore, 0, 1, 1, 0, true, 1, 0},
        {"prompting, n folded", 0, 24, 23, 1, 0, 0, {}, {kSmallN}, kMore, 0, 1, 1, 0, true, 1, 0},
        {"prompting, n with keepCase ignored", 0, 24, 23, 1, 0, 1, {}, {kSmallN, kY}, kMore,
         0, 0, 0, 0, true, 0, 0},
        {"prompting, C", 0, 24, 23, 1, 1, 0, {}, {kC}, kMoreR, 1, 0, 0, 0, true, 0, 0},
        {"prompting, R in style 1", 0, 24, 23, 1, 1, 0, {}, {kR}, kMoreR, 0, 0, 0, 1, true, 0, 0},
        {"prompting, R in style 0 ignored", 0, 24, 23, 1, 0, 0, {}, {kR, kQ, kEsc, kY}, kMore,
         0, 0, 0, 0, true, 0, 0},
        {"prompting, style 2 any key", 0, 24, 23, 1, 2, 0, {}, {kEsc, kX}, kAnyKey,
         0, 0, 0, 0, true, 0, 0},
        {"any, page length 0", 0, 0, 0, 1, 0, 0, {}, {}, nullptr, 1, 0, 0, 0, false, 0, 0},
        {"continuous, Ctrl-K waiting, prompts on", 1, 24, 23, 1, 1, 0, {kCtrlK}, {kY}, kMoreR,
         0, 0, 0, 0, true, 0, 0},
        {"continuous, Ctrl-X waiting, prompts off", 1, 24, 23, 0, 0, 0, {kCtrlX}, {}, nullptr,
         0, 0, 0, 0, true, 0, 0},
        {"continuous, page length 0, Ctrl-X waiting", 1, 0, 0, 1, 0, 0, {kCtrlX}, {kY}, kMore,
         0, 0, 0, 0, true, 0, 0},
        {"continuous, other key waiting", 1, 24, 23, 1, 0, 0, {kQ}, {}, nullptr, 1, 0, 0, 0, false, 0, 0},
        {"continuous, nothing waiting", 1, 24, 23, 1, 0, 0, {}, {}, nullptr, 1, 0, 0, 0, false, 0, 0},
        {"continuous, line below the page length", 1, 24, 5, 1, 0, 0, {kQ}, {}, nullptr,
         1, 6, 0, 0, false, 0, 1},
    };
    for (const StateCase& c : cases) {
        // A new door for each row of the table, so no state or waiting key carries over.
        Paging p;
        DoorSession& s = p.s;
        s.nonStop = c.nonStop;
        s.pageLength = c.pageLength;
        s.lineCount = c.lineCount;
        s.moreEnabled = c.moreEnabled;
        s.moreStyle = c.moreStyle;
        s.keepCase = c.keepCase;
        s.lastActivity = 1;
        for (uint16_t k : c.waiting) p.t.pressKey(k);
        p.answers = c.answers;
        int rowBefore = p.cursorRow();

        EXPECT_EQ(p.t.run([](Door& d) { MORECHK(d); }), -1) << c.name;

        EXPECT_EQ(p.promptSeen, c.prompt ? c.prompt : "") << c.name;
        // Ignored keys count as well. In style 0 the keys R, q and Esc must be passed over before
        // Y ends the prompt, which makes four.
        EXPECT_EQ(p.pressed, c.answers.size()) << c.name << ": answers taken";
        EXPECT_EQ(s.nonStop, c.nonStopAfter) << c.name;
        EXPECT_EQ(s.lineCount, c.lineCountAfter) << c.name;
        EXPECT_EQ(s.abortOutput, c.abortAfter) << c.name;
        EXPECT_EQ(s.redisplay, c.redisplayAfter) << c.name;
        EXPECT_EQ(s.lastActivity != 1, c.activityRestarted) << c.name;
        EXPECT_EQ(p.cursorRow() - rowBefore, c.lineEndsSent) << c.name;
        // A continuous page boundary takes the waiting key even if it changes nothing. Below the
        // page length an ordinary key such as "q" stays in the buffer.
        EXPECT_EQ(p.t.pc->keyboard.size(), c.keysLeft) << c.name;
        if (c.prompt) {
            EXPECT_TRUE(p.cursorShownAtPrompt) << c.name;
            EXPECT_FALSE(p.t.pc->screen.cursorVisible()) << c.name << ": hidden again";
            EXPECT_EQ(p.t.row(rowBefore), "") << c.name << ": prompt erased";
            EXPECT_EQ(p.t.pc->screen.col(), 0) << c.name;
        }
    }
}

// Joins the prompt answerer to a gtest fixture, so test bodies use s, t and answers directly.
struct More : ::testing::Test, Paging {};

TEST_F(More, TwentyFifthLineWaitsForTheAnswer) {
    s.pageLength = 24;
    s.moreEnabled = 1;
    answers = {kY, kY};
    std::vector<std::string> atPrompt;
    t.onIdle([this, &atPrompt] {
        std::string row = t.row(t.pc->screen.row());
        if (row.find("MORE -") == std::string::npos || !t.pc->keyboard.empty()) return;
        atPrompt.push_back(t.row(21));  // the line above the prompt's line
        t.pressKey(answers[pressed++]);
    });
    t.run([](Door& d) {
        for (int i = 1; i <= 30; ++i) DPRINT(d, "line " + std::to_string(i), 0, 1);
    });
    ASSERT_EQ(atPrompt.size(), 1u);
    EXPECT_EQ(atPrompt[0], "line 24");
    EXPECT_EQ(t.row(22), "");
    EXPECT_EQ(t.row(21), "line 30");
    EXPECT_EQ(s.lineCount, 6);
}

// N sends a line end, and that line end has its own page check. With page length 1 this is a
// boundary at once, so a second prompt appears and Y answers it. The abort flag set by N survives
// the Y, and the cursor has moved one row, from 5 to 6.
TEST_F(More, NWithPageLengthOneAsksAgainAtOnce) {
    s.pageLength = 1;
    s.lineCount = 0;
    s.moreEnabled = 1;
    answers = {kN, kY};
    t.run([](Door& d) { MORECHK(d); });
    EXPECT_EQ(pressed, 2u);
    EXPECT_EQ(s.abortOutput, 1);
    EXPECT_EQ(cursorRow(), 6);
}

// Page length 0 turns continuous output on at each line end. Ctrl-K breaks it for one check: "b"
// prompts and leaves nonStop at 0, then "c" finds length 0 and sets it to 1 again without asking.
TEST_F(More, ContinuousWithPageLengthZeroPromptsOnceForCtrlK) {
    s.pageLength = 0;
    s.moreEnabled = 1;
    answers = {kY};
    t.run([&](Door& d) {
        DPRINT(d, "a", 0, 1);
        EXPECT_EQ(s.nonStop, 1);
        t.pressKey(kCtrlK);
        DPRINT(d, "b", 0, 1);
        EXPECT_EQ(s.nonStop, 0);
        DPRINT(d, "c", 0, 1);
        EXPECT_EQ(s.nonStop, 1);
    });
    EXPECT_EQ(pressed, 1u);
}

TEST_F(More, SilentCallerEndsTheDoorAfterFourMinutes) {
    // The first line end is already a boundary. With answers empty the hook presses nothing, so
    // the wait runs into its time limit.
    s.pageLength = 1;
    s.moreEnabled = 1;
    int32_t boundary = GETTIME(d);
    EXPECT_EQ(t.run([](Door& d) { MORECHK(d); }), int(kExitLeave));
    EXPECT_NE(t.screenText().find("No Response In 4 Minutes!"), std::string::npos);
    // The door must end 244 to 245 seconds after the check began, which is just past the four
    // minutes in the message and leaves a few seconds for the ending itself.
    EXPECT_GE(GETTIME(d) - boundary, 241 + 3);
    EXPECT_LE(GETTIME(d) - boundary, 241 + 4);
}

// The peek happens below the page boundary too. End, PgUp, F1 and Home with the character 7 are
// acted on and removed; the other keys tried stay in the buffer for whatever reads it next.
TEST_F(More, HotKeysAreServedAtEveryLineEnd) {
    struct Peek {
        const char* name;
        uint16_t key;
        bool taken;
    };
    const Peek cases[] = {
        {"End", keyWord(scan::kEnd, 0), true},     {"PgUp", keyWord(scan::kPgUp, 0), true},
        {"F1", keyWord(scan::kF1, 0), true},       {"keypad 7", keyWord(scan::kHome, '7'), true},
        {"Up", keyWord(scan::kUp, 0), false},      {"Down", keyWord(scan::kDown, 0), false},
        {"letter", kQ, false},                     {"Ctrl-F10", keyWord(scan::kCtrlF10, 0), false},
        {"Esc", kEsc, false},
    };
    // High enough that no prompt gets in the way and takes the keys.
    s.pageLength = 100;
    s.userName = "JOHN SMITH";
    for (const Peek& c : cases) {
        // Keys that were not taken would otherwise stand in front of the next case's key.
        t.pc->keyboard.clear();
        t.pressKey(c.key);
        t.run([](Door& d) { MORECHK(d); });
        EXPECT_EQ(t.pc->keyboard.empty(), c.taken) << c.name;
    }
    EXPECT_EQ(s.timeAdjust, 0) << "Up waits for the next input wait";
    t.pc->keyboard.clear();
    t.pressKey(keyWord(scan::kEnd, 0));
    t.run([](Door& d) { MORECHK(d); });
    // End puts the key help on the first status row, and statusUserShown is 0 while it is there.
    EXPECT_EQ(t.row(23).substr(0, 28), "            [F5] = Dos Shell");
    EXPECT_EQ(s.statusUserShown, 0);
}

TEST_F(More, AnsiPromptIsInItsColoursAndErasedBackToNormal) {
    s.ansiGraphics = 1;
    s.pageLength = 1;
    s.moreEnabled = 1;
    s.moreStyle = 1;
    answers = {kY};
    std::vector<Cell> cells;
    t.onIdle([this, &cells] {
        if (t.row(5).find("MORE -") == std::string::npos || !t.pc->keyboard.empty()) return;
        // The prompt is 44 characters and a closing blank, so the 46th cell is the first one
        // behind it.
        for (int c = 0; c < 46; ++c) cells.push_back(t.cell(5, c));
        t.pressKey(answers[pressed++]);
    });
    t.run([](Door& d) {
        MORECHK(d);
        // Erasing leaves no glyph to look at, so one character is written to show which colour is
        // now in force.
        DOOROUT(d, "x");
    });
    ASSERT_EQ(cells.size(), 46u);
    std::string text;
    for (const Cell& c : cells) text.push_back(char(c.ch));
    EXPECT_EQ(text, std::string(kMoreR) + "  ");
    EXPECT_EQ(cells[0].attr, 0x0C);   // M: bright red on black
    EXPECT_EQ(cells[7].attr, 0x0E);   // [: bright yellow
    EXPECT_EQ(cells[8].attr, 0x0C);   // Y
    EXPECT_EQ(cells[44].attr, 0x07);  // the closing blank after "\e[0m"
    EXPECT_EQ(t.row(5), "x");
    // Bright (8) plus PC yellow (6), as set by the sequence that follows the erasing.
    EXPECT_EQ(t.cell(5, 0).attr, 0x0E) << "the normal colour after the prompt";
}

// ---- Press Any Key ----

TEST_F(More, AnyKeyTakesPrintableKeysCtrlKCtrlXAndEnter) {
    struct AnyCase {
        const char* name;
        uint16_t key;
        bool ends;
    };
    const AnyCase cases[] = {
        {"space", kSpace, true},        {"a", kX, true},
        {"~", keyWord(0x29, '~'), true}, {"Enter", kEnter, true},
        {"Ctrl-K", kCtrlK, true},       {"Ctrl-X", kCtrlX, true},
        {"Esc", kEsc, false},           {"DEL", keyWord(scan::kDel, 127), false},
        {"Tab", keyWord(scan::kTab, 9), false}, {"Backspace", keyWord(scan::kBackspace, 8), false},
        {"200", keyWord(0, 200), false}, {"F1", keyWord(scan::kF1, 0), false},
        {"Home", keyWord(scan::kHome, 0), false}, {"Up", keyWord(scan::kUp, 0), false},
    };
    // Pressed behind the key under test. If that key ends the wait, this one is left over; if not,
    // this one ends it and the buffer is empty. Either way ANYKEY returns.
    const uint16_t sentinel = keyWord(0x2C, 'Z');
    for (const AnyCase& c : cases) {
        t.pc->keyboard.clear();
        t.pressKey(c.key);
        t.pressKey(sentinel);
        SETCUR(d, 0x0500);
        int32_t before = GETTIME(d);
        // Set back by 100 so that the restart can be seen. The keys are already waiting, so ANYKEY
        // returns within the same second and the new value equals before.
        s.lastActivity = before - 100;
        EXPECT_EQ(t.run([](Door& d) { ANYKEY(d); }), -1) << c.name;
        EXPECT_EQ(t.pc->keyboard.size(), c.ends ? 1u : 0u) << c.name;
        EXPECT_EQ(s.lastActivity, before) << c.name;
        EXPECT_EQ(t.row(5), "") << c.name;
        EXPECT_EQ(t.pc->screen.col(), 0) << c.name;
    }
}

// ANYKEY shows the same text as prompt style 2 but is no page check: the line count and continuous
// mode must come through unchanged, with and without ANSI.
TEST_F(More, AnyKeyShowsItsPromptAndLeavesPagingAlone) {
    for (int16_t ansi : {0, 1}) {
        s.ansiGraphics = ansi;
        s.lineCount = 7;
        s.nonStop = 1;
        CURSOR(d, 0);
        SETCUR(d, 0x0500);
        answers = {kEnter};
        // The second round needs its own Enter, so the index goes back to the start.
        pressed = 0;
        promptSeen.clear();
        t.run([](Door& d) { ANYKEY(d); });
        EXPECT_EQ(promptSeen, kAnyKey);
        EXPECT_EQ(s.lineCount, 7);
        EXPECT_EQ(s.nonStop, 1);
        EXPECT_FALSE(t.pc->screen.cursorVisible());
    }
}

}  // namespace
}  // namespace morvath

// ---- a caller on the line ----

namespace morvath {
namespace {

// A caller on COM1; t.arrive() feeds bytes and lets the receive interrupt put
// them in the ring, t.ringSize() counts them there (support).
struct OnTheLine : ::testing::Test, Paging {
    MemoryLine* line = t.callerOnCom1();
    // The caller answers from the line while a prompt shows.
    void answerFromLine(const std::string& bytes) {
        // The hook outlives this call, so it holds its own copy of the bytes and its own position,
        // which is why the lambda is mutable.
        t.onIdle([this, bytes, i = size_t(0)]() mutable {
            std::string row = t.row(t.pc->screen.row());
            if (row.find("MORE -") == std::string::npos && row.find("Press [") == std::string::npos) return;
            // One byte at a time, and only when neither the line nor the ring holds an earlier
            // one. The door thus sees each byte as a separate answer.
            if (i < bytes.size() && line->unread() == 0 && t.ringSize() == 0) line->feed(bytes.substr(i++, 1));
        });
    }
};

struct PromptBytes {
    int16_t style, ansi;
    std::string prompt, erase;
};

// Without ANSI a prompt is rubbed out column by column, closing blank included: 31 + 1 = 32
// columns for style 0, 45 for style 1 and 28 for style 2. With ANSI the cursor goes left by the
// same number, the line is cleared to its end, and the normal colour is set again.
TEST_F(OnTheLine, PromptsAndTheirErasingAsSent) {
    const std::string normal = "\x1b[0;1;33m";
    const PromptBytes cases[] = {
        {0, 0, "MORE - [Y]es, [N]o, [C]ontinous ", std::string(32 * 3, ' ')},
        {1, 0, "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ", std::string(45 * 3, ' ')},
        {2, 0, "Press [Any Key] To Continue ", std::string(28 * 3, ' ')},
        {0, 1,
         "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous\x1b[0m ",
         "\x1b[32D\x1b[K" + normal},
        {1, 1,
         "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, [\x1b[31mC\x1b[33m]ontinous, "
         "[\x1b[31mR\x1b[33m]edisplay\x1b[0m ",
         "\x1b[45D\x1b[K" + normal},
        {2, 1, "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ", "\x1b[28D\x1b[K" + normal},
    };
    for (const PromptBytes& c : cases) {
        // The table holds three blanks per column just for the length. For the cases without ANSI
        // they are replaced here by backspace, blank, backspace.
        std::string erase = c.erase;
        if (c.ansi == 0)  // BS, blank, BS per column
            for (size_t i = 0; i < erase.size(); i += 3) erase.replace(i, 3, "\b \b");
        s.ansiGraphics = c.ansi;
        s.moreStyle = c.style;
        s.moreEnabled = 1;
        // A boundary at each check, so no line count has to be set between cases.
        s.pageLength = 1;
        line->takeSent();
        answerFromLine("y");
        EXPECT_EQ(t.run([](Door& d) { MORECHK(d); }), -1);
        EXPECT_EQ(line->takeSent(), c.prompt + erase) << c.style << "/" << c.ansi;
    }
}

TEST_F(OnTheLine, AnswersFromTheCaller) {
    struct Answer {
        std::string bytes;
        int16_t nonStop, abortOutput, redisplay;
        std::string after;  // sent after the prompt's erasing
    };
    // In the last case x, q, Esc and Ctrl-K are no answers and are passed over until the y. Ctrl-K
    // matters to continuous output, not to this prompt.
    const Answer cases[] = {
        {"y", 0, 0, 0, ""}, {"\r", 0, 0, 0, ""},  {" ", 0, 0, 0, ""},      {"c", 1, 0, 0, ""},
        {"r", 0, 0, 1, ""}, {"n", 0, 1, 0, "\r\n"}, {"xq\x1b\x0by", 0, 0, 0, ""},
    };
    const std::string prompt = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
    std::string erase;
    for (int i = 0; i < 45; ++i) erase += "\b \b";
    for (const Answer& c : cases) {
        s.moreStyle = 1;
        s.moreEnabled = 1;
        // The count goes from 1 to 2 and reaches the boundary. Length 1 would not do: the line end
        // sent after "n" would be a boundary again and bring a second prompt, while here it only
        // raises the count from 0 to 1.
        s.pageLength = 2;
        s.lineCount = 1;
        // The flags stay set after a call, so the result of the case before has to be cleared.
        s.nonStop = s.abortOutput = s.redisplay = 0;
        line->takeSent();
        answerFromLine(c.bytes);
        EXPECT_EQ(t.run([](Door& d) { MORECHK(d); }), -1);
        EXPECT_EQ(s.nonStop, c.nonStop) << c.bytes;
        EXPECT_EQ(s.abortOutput, c.abortOutput) << c.bytes;
        EXPECT_EQ(s.redisplay, c.redisplay) << c.bytes;
        EXPECT_EQ(line->takeSent(), prompt + erase + c.after) << c.bytes;
        EXPECT_EQ(t.ringSize(), 0u) << c.bytes;
    }
}

// In continuous mode the page boundary takes one waiting key from each side. When both sides have
// one, the caller's alone decides, so a Ctrl-X typed locally is lost behind a caller's "q".
TEST_F(OnTheLine, ContinuousOutputStopsForCtrlKOrCtrlXFromEitherSide) {
    struct Waiting {
        const char* name;
        std::string fromCaller;
        uint16_t local;  // 0: none
        int16_t nonStop;
    };
    const Waiting cases[] = {
        {"caller Ctrl-K", "\x0b", 0, 0},
        {"caller Ctrl-X", "\x18", 0, 0},
        {"caller other", "q", 0, 1},
        {"sysop Ctrl-X", "", kCtrlX, 0},
        {"sysop Ctrl-X, caller other: the caller decides", "q", kCtrlX, 1},
        {"sysop other, caller Ctrl-X: the caller decides", "\x18", kQ, 0},
    };
    for (const Waiting& c : cases) {
        s.nonStop = 1;
        // With prompts off, MORECHK returns without waiting for an answer, and nonStop alone shows
        // the outcome.
        s.moreEnabled = 0;
        s.pageLength = 24;
        s.lineCount = 23;
        // Put in the ring before the call, because the check looks only at what is already
        // waiting.
        if (!c.fromCaller.empty()) t.arrive(c.fromCaller);
        if (c.local != 0) t.pressKey(c.local);
        EXPECT_EQ(t.run([](Door& d) { MORECHK(d); }), -1) << c.name;
        EXPECT_EQ(s.nonStop, c.nonStop) << c.name;
        EXPECT_EQ(t.ringSize(), 0u) << c.name << ": taken";
        EXPECT_TRUE(t.pc->keyboard.empty()) << c.name << ": taken";
    }
}

// A line end takes a single key in its peek, and the caller's side comes first. The local End
// therefore needs a second line end before it is acted on.
TEST_F(OnTheLine, HotKeyPeekTakesTheCallersByteFirst) {
    s.pageLength = 100;
    t.arrive("q");
    t.pressKey(keyWord(scan::kEnd, 0));
    t.run([](Door& d) { MORECHK(d); });
    EXPECT_EQ(t.ringSize(), 0u) << "the caller's byte is taken and lost";
    EXPECT_EQ(t.pc->keyboard.size(), 1u) << "End waits for the next line";
    t.run([](Door& d) { MORECHK(d); });
    EXPECT_TRUE(t.pc->keyboard.empty());
    EXPECT_EQ(s.statusUserShown, 0);
}

TEST_F(OnTheLine, CallerWhoHangsUpAtAPromptEndsTheDoorAtOnce) {
    // Idle is first reached when ANYKEY waits for its key, so the carrier drops in the middle of
    // the wait.
    t.onIdle([this] { line->hangUp(); });  // once the prompt is out
    int64_t start = t.clock.monotonicMs();
    EXPECT_EQ(t.run([](Door& d) { ANYKEY(d); }), int(kExitCarrierLost));
    // Nothing follows the prompt, not even its erasing, because the line is already gone.
    EXPECT_EQ(line->sent(), "Press [Any Key] To Continue ");
    // An idle wait lasts to the next second at most (a real one ends when the line
    // reports the hang-up).
    EXPECT_LT(t.clock.monotonicMs() - start, 2000) << "at the next poll, not by the inactivity limit";
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos);
}

}  // namespace
}  // namespace morvath
