// The sysop chat: the word wrap of CHATKEY and WRAPWORD, and DOCHAT's loop.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/chat.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "support/test_door.h"

namespace morvath::test {
namespace {

std::string rep(char c, int n) { return std::string(size_t(n), c); }
std::string erase(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\b \b";
    return s;
}

// Records what DOS direct console output writes: the door's local echo, byte for byte.
struct LocalTap {
    explicit LocalTap(TestDoor& t) {
        FarPtr p = t.pc->machine.installRoutine(Machine::kBiosSegment, [this, &t](Regs& r) {
            if (r.ah() == 0x06 && r.dl() != 0xFF) bytes.push_back(char(r.dl()));
            t.pc->dos.service(r);
        });
        t.pc->machine.memory().setVector(0x21, p);
    }
    std::string bytes;
};

// A door in local mode with a chat line in progress, wrapping at 76.
struct ChatRig {
    ChatRig() {
        DoorSession& s = d.s;
        t.startSession();  // support: local, as start-up leaves it
        s.pageLength = 200;
        s.chatActive = 1;
        s.chatWord.assign(90, ' ');
        d.chat.wrapColumn = 76;
    }
    void type(const std::string& keys) {
        for (unsigned char c : keys) {
            int16_t k = c;
            CHATKEY(d, k);
        }
    }
    TestDoor t;
    Door& d = *t.door;
    LocalTap tap{t};
};

struct WrapCase {
    const char* name;
    std::string keys;
    std::vector<std::string> rows;  // rows from 0 on; the rows after them are empty
    int cursorRow, cursorCol;
    std::string outputTail;  // the last bytes sent, when they matter
};

TEST(ChatWrap, TypedSequencesGiveTheseRows) {
    const std::string line76 = rep('x', 76);
    const std::vector<WrapCase> cases = {
        {"a short line", "hello there", {"hello there"}, 0, 11, ""},
        {"the 77th letter moves the word; its blank goes too", "ab " + rep('c', 73) + "d",
         {"ab", rep('c', 73) + "d"}, 1, 74, erase(74) + "\r\n" + rep('c', 73) + "d"},
        {"a blank in the last column, then a letter", rep('x', 75) + " y", {rep('x', 75), "y"}, 1, 1,
         erase(1) + "\r\ny"},
        {"the longest word: a blank at column 0", " " + rep('a', 75) + "b", {"", rep('a', 75) + "b"},
         1, 76, erase(76) + "\r\n" + rep('a', 75) + "b"},
        {"76 letters without a blank, then a hard break", line76 + "y", {line76, "y"}, 1, 1,
         line76 + "\r\ny"},
        {"after a hard break the next wrap comes 76 characters later",
         line76 + "y" + rep('z', 75) + "w", {line76, "y" + rep('z', 75), "w"}, 2, 1,
         rep('z', 75) + "\r\nw"},
        {"a moved word is not collected again: the next wrap is hard",
         "ab " + rep('c', 73) + "def", {"ab", rep('c', 73) + "def"}, 1, 76, ""},
        {"... and breaks hard", "ab " + rep('c', 73) + "defg", {"ab", rep('c', 73) + "def", "g"}, 2, 1,
         "\r\ng"},
        {"a blank on a full line ends it", line76 + " ", {line76}, 1, 0, line76 + "\r\n"},
        {"typing goes on on the next line", line76 + " ab", {line76, "ab"}, 1, 2, ""},
        {"Enter on a full line after a word", "ab " + rep('c', 73) + "\r", {"ab", rep('c', 73)}, 2, 0,
         erase(74) + "\r\n" + rep('c', 73) + "\r\n"},
        {"Enter on a full line without a blank", line76 + "\r", {line76, ""}, 2, 0,
         line76 + "\r\n\r\n"},
        {"Enter on a short line", "hi\rthere", {"hi", "there"}, 1, 5, "hi\r\nthere"},
        {"letters erased with backspace do not move", "ab cdefg\b\b\b" + rep('h', 71) + "i",
         {"ab", "cd" + rep('h', 71) + "i"}, 1, 74, erase(74) + "\r\ncd" + rep('h', 71) + "i"},
        {"backspace over the blank: no word left to move", "ab c\b\b" + rep('d', 74) + "e",
         {"ab" + rep('d', 74), "e"}, 1, 1, "\r\ne"},
        {"backspace at column 0 does nothing", "\b\ba", {"a"}, 0, 1, "a"},
        {"backspace at column 0 of a new line does nothing", "ab\r\b\x7f" "c", {"ab", "c"}, 1, 1,
         "\r\nc"},
        {"DEL acts as backspace", "abc\x7f\x7f" "d", {"ad"}, 0, 2, "abc" + erase(2) + "d"},
        {"two wraps in a row", "a " + rep('b', 74) + "c d" + rep('e', 72) + "f",
         {"a", rep('b', 74) + "c", "d" + rep('e', 72) + "f"}, 2, 74, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRig rig;
        rig.type(c.keys);
        for (int r = 0; r < 23; ++r) {
            std::string want = r < int(c.rows.size()) ? c.rows[size_t(r)] : "";
            EXPECT_EQ(rig.t.row(r), want) << "row " << r;
        }
        EXPECT_EQ(rig.t.pc->screen.row(), c.cursorRow);
        EXPECT_EQ(rig.t.pc->screen.col(), c.cursorCol);
        EXPECT_EQ(rig.d.s.chatColumn, c.cursorCol);
        const std::string& out = rig.tap.bytes;
        if (!c.outputTail.empty()) {
            ASSERT_GE(out.size(), c.outputTail.size());
            EXPECT_EQ(out.substr(out.size() - c.outputTail.size()), c.outputTail);
        }
    }
}

TEST(ChatWrap, ABlankOnAFullLineComesBackAsEnter) {
    ChatRig rig;
    rig.type(rep('x', 76));
    int16_t k = ' ';
    CHATKEY(rig.d, k);
    EXPECT_EQ(k, 13);
    int16_t other = ' ';
    CHATKEY(rig.d, other);  // on a short line a blank stays a blank
    EXPECT_EQ(other, ' ');
}

TEST(ChatWrap, LineEndsAreCounted) {
    ChatRig rig;
    rig.d.s.lineCount = 0;
    rig.type("ab " + rep('c', 74));  // one wrap
    EXPECT_EQ(rig.d.s.lineCount, 1);
    rig.type("\r");                 // one counted line end
    EXPECT_EQ(rig.d.s.lineCount, 2);
    rig.type(rep('x', 77));          // a hard break
    EXPECT_EQ(rig.d.s.lineCount, 3);
}

TEST(ChatWrap, WrapColumnZeroSwitchesWrappingOff) {
    ChatRig rig;
    rig.d.chat.wrapColumn = 0;
    rig.type("ab " + rep('c', 80));
    EXPECT_EQ(rig.t.row(0), "ab " + rep('c', 77));  // the screen wraps by itself at 80
    EXPECT_EQ(rig.t.row(1), rep('c', 3));
    EXPECT_EQ(rig.d.s.wrapPos, 0);
}

// DOCHAT on a local door with ANSI colours; the script is pressed key by key,
// one key each time the door waits with an empty keyboard.
class Chat : public ::testing::Test {
protected:
    void SetUp() override {
        DoorSession& s = d.s;
        t.startSession();  // support: local, as start-up leaves it, an hour to go
        s.ansiGraphics = 1;
        s.pageLength = 24;
        s.sysopName = "Jim Adams";
        t.onIdle([this] {
            if (!script.empty() && t.pc->keyboard.empty()) {
                uint16_t k = script.front();
                script.pop_front();
                if (k == kPause) {
                    t.clock.advanceSeconds(pauseSeconds);
                    return;
                }
                t.pressKey(k);
            }
        });
    }
    void press(const std::string& chars) {
        for (unsigned char c : chars) script.push_back(keyWordForChar(c));
    }
    int chat() { return t.run([](Door& door) { DOCHAT(door); }); }
    uint8_t attrAt(int row, int col) const { return t.cell(row, col).attr; }

    static constexpr uint16_t kPause = 0xFFFF;
    int pauseSeconds = 0;
    TestDoor t;
    Door& d = *t.door;
    std::deque<uint16_t> script;
};

TEST_F(Chat, GreetingAndTheSysopsTypingInTheirColoursUntilEsc) {
    d.s.moreEnabled = 1;
    press("Hi there\rsecond line");
    script.push_back(keyWord(scan::kF10, 0));  // no second chat
    press("\x1b");
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(t.row(0), "");
    EXPECT_EQ(t.row(1), "");
    EXPECT_EQ(t.row(2), "Hi, This is Jim Adams");
    EXPECT_EQ(t.row(3), "");
    EXPECT_EQ(t.row(4), "Hi there");
    EXPECT_EQ(t.row(5), "second line");
    EXPECT_EQ(attrAt(2, 0), 0x0B);  // bright cyan
    EXPECT_EQ(attrAt(4, 0), 0x0A);  // bright green
    EXPECT_EQ(attrAt(5, 10), 0x0A);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(d.s.chatActive, 0);
    EXPECT_EQ(d.s.moreEnabled, 1);  // restored
    EXPECT_EQ(d.s.chatWord, "");
    EXPECT_EQ(d.s.lastActivity, GETTIME(d));
    DOOROUT(d, "x");
    EXPECT_EQ(attrAt(5, 11), 0x0E);  // back to the normal yellow
}

TEST_F(Chat, CtrlXEndsItToo) {
    press("ok\x18more");
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(t.row(4), "ok");
    EXPECT_EQ(script.size(), 4u);  // nothing taken after Ctrl-X
}

TEST_F(Chat, LowerCaseStaysAndNoPromptInterrupts) {
    d.s.pageLength = 2;
    d.s.moreEnabled = 1;
    press("one\rtwo\rthree\rfour\r\x1b");
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(t.screenText().find("MORE"), std::string::npos);
    EXPECT_EQ(t.row(4), "one");
    EXPECT_EQ(t.row(7), "four");
}

TEST_F(Chat, TheMinutesChattedAreCreditedBack) {
    d.s.timeAdjust = 3;
    pauseSeconds = 600;
    press("a");
    script.push_back(kPause);
    press("\x1b");
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(d.s.timeAdjust, 13);
    EXPECT_EQ(d.s.minutesLeft, 63);
}

TEST_F(Chat, NoTimeLimitDuringTheChat) {
    d.s.minutesAllowed = 5;
    pauseSeconds = 600;  // past the caller's time
    script.push_back(kPause);
    press("still here\x1b");
    ASSERT_EQ(chat(), -1);  // the chat's time is given back: the door goes on
    EXPECT_EQ(t.row(4), "still here");
    EXPECT_EQ(d.s.timeAdjust, 10);
}

// ---- a caller on the line ----

// The chat with an ANSI caller on the line. Each step of the script runs at an
// idle wait once everything before it has been taken: sysop keys and caller bytes.
// t.ringSize(): the caller's bytes in the receive ring (support).
class ChatOnTheLine : public ::testing::Test {
protected:
    void SetUp() override {
        DoorSession& s = d.s;
        t.startSession();  // support: as start-up leaves it, an hour to go
        s.ansiGraphics = 1;
        s.pageLength = 24;
        s.sysopName = "Jim Adams";
        line = t.callerOnCom1();  // support: a caller on COM1
        t.onIdle([this] {
            if (steps.empty() || !t.pc->keyboard.empty() || line->unread() != 0 || t.ringSize() != 0)
                return;
            Step st = steps.front();
            steps.pop_front();
            t.typeLocal(st.sysop);
            line->feed(st.caller);
        });
    }
    int chat() { return t.run([](Door& door) { DOCHAT(door); }); }

    struct Step {
        std::string sysop, caller;
    };
    std::deque<Step> steps;
    TestDoor t;
    Door& d = *t.door;
    MemoryLine* line = nullptr;
};

const std::string kGreetingSent = "\x1b[0;1;36m\r\n\r\nHi, This is Jim Adams\r\n\r\n\x07";
const std::string kGreen = "\x1b[0;1;32m", kWhite = "\x1b[0;1;37m", kYellow = "\x1b[0;1;33m";

TEST_F(ChatOnTheLine, BothSidesInTheirColoursOnBothScreensCallersEscEnds) {
    steps = {{"hi", ""}, {"", "yo\bu"}, {" ok", ""}, {"", "\x1b"}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(line->sent(), kGreetingSent + kGreen + "hi" + kWhite + "yo\b \bu" + kGreen + " ok" +
                                kWhite + kYellow);
    EXPECT_EQ(t.row(4), "hiyu ok");
    EXPECT_EQ(t.cell(4, 0).attr, 0x0A);  // the sysop's in bright green
    EXPECT_EQ(t.cell(4, 2).attr, 0x0F);  // the caller's in bright white
    EXPECT_EQ(t.cell(4, 5).attr, 0x0A);
    EXPECT_TRUE(steps.empty());
}

TEST_F(ChatOnTheLine, CallersCtrlXEndsItLowerCaseAndBytesAbove127Stay) {
    steps = {{"", "abc\xe1"}, {"", "\x18"}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(line->sent(), kGreetingSent + kWhite + "abc\xe1" + kWhite + kYellow);
}

TEST_F(ChatOnTheLine, CallersEscFollowedByMoreBytesDoesNotEndIt) {
    steps = {{"", "\x1b" "ab"}, {"", "\x18"}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(line->sent(), kGreetingSent + kWhite + "ab" + kWhite + kYellow);
    EXPECT_TRUE(steps.empty());
}

TEST_F(ChatOnTheLine, OtherControlBytesAreNotEchoed) {
    steps = {{"", "a\x01\x07\tb\x7f" "c\r"}, {"\x1b", ""}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(line->sent(), kGreetingSent + kWhite + "ab\b \bc\r\n" + kGreen + kYellow);
}

TEST_F(ChatOnTheLine, TheCallerWrapsLikeTheSysop) {
    steps = {{"", "ab " + rep('c', 73) + "d"}, {"\x1b", ""}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(t.row(4), "ab");
    EXPECT_EQ(t.row(5), rep('c', 73) + "d");
    std::string sent = line->sent();
    EXPECT_NE(sent.find("ab " + rep('c', 73) + erase(74) + "\r\n" + rep('c', 73) + "d"), std::string::npos);
}

TEST_F(ChatOnTheLine, LocalModeReadsOnlyTheSysopsKeys) {
    setLocalMode(d, 1);
    line->feed("\x1bxyz");
    t.onIdle([this, typed = false]() mutable {
        if (!typed) t.typeLocal("ok\x1b");
        typed = true;
    });
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(t.row(4), "ok");
    EXPECT_EQ(line->sent(), "");
    EXPECT_EQ(line->unread() + t.ringSize(), 4u);
}

TEST_F(ChatOnTheLine, CallerWhoHangsUpEndsTheDoorAtTheNextByteSent) {
    t.onIdle([this, stage = 0]() mutable {
        if (stage == 0) {
            line->feed("hello");
            stage = 1;
        } else if (stage == 1 && t.ringSize() == 0 && line->unread() == 0) {
            line->hangUp();
            stage = 2;
        } else if (stage == 2) {
            t.typeLocal("x");  // its echo is the next send
            stage = 3;
        }
    });
    EXPECT_EQ(chat(), int(kExitCarrierLost));
    EXPECT_EQ(t.row(4), "hello");
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos);
}

TEST_F(ChatOnTheLine, AFloodingCallerNeverHoldsTheSysopsEsc) {
    line->feed(std::string(200000, 'z'));
    t.pressKey(keyWord(scan::kEsc, 27));
    EXPECT_EQ(chat(), -1);
    // The sysop's Esc came after at most one ring's worth of the flood (and what
    // the UART held), not after all of it.
    EXPECT_GT(line->unread(), 200000u - 2 * ComState::kRingSize);
}

TEST_F(ChatOnTheLine, HostsHangUpRequestEndsASilentChatAtOnce) {
    t.onIdle([this, waits = 0]() mutable {
        if (++waits == 3) t.pc->machine.requestHangup();
    });
    EXPECT_EQ(chat(), int(kExitCarrierLost));
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos);
}

TEST_F(ChatOnTheLine, EachBurstOfTheSysopsKeysBeginsInTheSysopsColour) {
    steps = {{"a", ""}, {"b", ""}, {"\x1b", ""}};
    ASSERT_EQ(chat(), -1);
    EXPECT_EQ(line->sent(), kGreetingSent + kGreen + "a" + kGreen + "b" + kGreen + kYellow);
}

}  // namespace
}  // namespace morvath::test

