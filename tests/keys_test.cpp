// Key input: GETKEY's keys and hot keys, the shell sequence, the inactivity limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/drive.h"
#include "console/status.h"
#include "core/chat.h"
#include "core/keys.h"
#include "core/paging.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/services/host_shell.h"
#include "host/lines/memory_line.h"
#include "host/services/posix_file_system.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::count;  // support: occurrences of a text
using test::TestDoor;

// A local session as start-up leaves it (support), an hour to go.
void startSession(TestDoor& t) {
    t.startSession();
    t.door->s.startClock = "12:00";
    t.door->s.pageLength = 1000;
}

// d and s refer into the door that t owns, so t must stay declared before them. A test that
// replaced t.door would leave both dangling; the Shell fixture below, which does replace it, holds
// a pointer instead.
struct Keys : ::testing::Test {
    TestDoor t;
    Door& d = *t.door;
    DoorSession& s = d.s;
    Keys() { startSession(t); }
    // Runs exactly one GETKEY. run gives -1 when the call comes back and an exit code such as
    // kExitLeave when the door ends inside it. -99 is a result no test expects, so a call that
    // never stored its key shows up in the comparison.
    int16_t key() {
        int16_t k = -99;
        EXPECT_EQ(t.run([&](Door& d) { k = GETKEY(d); }), -1);
        return k;
    }
};

struct LocalKey {
    const char* name;
    uint16_t word;
    int16_t keepCase, chatActive;
    int16_t result;
};

TEST_F(Keys, LocalKeysAndWhatTheyGive) {
    // Letters are folded to upper case unless keepCase or chatActive is set. Character codes pass
    // through up to 254, but 255 from the keyboard gives 0, the same as no key. The keys without a
    // character in this table give 0 too, apart from Ctrl-F10 with 359; F10 gives 0 while a chat
    // is already active.
    const LocalKey cases[] = {
        {"a", keyWord(0x1E, 'a'), 0, 0, 'A'},
        {"z", keyWord(0x2C, 'z'), 0, 0, 'Z'},
        {"a, keepCase", keyWord(0x1E, 'a'), 1, 0, 'a'},
        {"a, chat", keyWord(0x1E, 'a'), 0, 1, 'a'},
        {"A", keyWord(0x1E, 'A'), 0, 0, 'A'},
        {"{", keyWord(0x1A, '{'), 0, 0, '{'},
        {"Esc", keyWord(scan::kEsc, 27), 0, 0, 27},
        {"Enter", keyWord(scan::kEnter, 13), 0, 0, 13},
        {"Ctrl-X", keyWord(0x2D, 24), 0, 0, 24},
        {"200", keyWord(0, 200), 0, 0, 200},
        {"254", keyWord(0, 254), 0, 0, 254},
        {"255", keyWord(0, 255), 0, 0, 0},
        {"Ctrl-F10", keyWord(scan::kCtrlF10, 0), 0, 0, 359},
        {"F1", keyWord(scan::kF1, 0), 0, 0, 0},
        {"F10 during a chat", keyWord(scan::kF10, 0), 0, 1, 0},
        {"PgUp", keyWord(scan::kPgUp, 0), 0, 0, 0},
        {"Left", keyWord(scan::kLeft, 0), 0, 0, 0},
        {"Alt-X", keyWord(0x2D, 0), 0, 0, 0},
        {"nothing", 0, 0, 0, 0},
    };
    for (const LocalKey& c : cases) {
        // The rows share one session, so both flags are set each time; otherwise the chat row
        // would leave its case rule to the rows after it.
        s.keepCase = c.keepCase;
        s.chatActive = c.chatActive;
        if (c.word != 0) t.pressKey(c.word);
        EXPECT_EQ(key(), c.result) << c.name;
        EXPECT_TRUE(t.pc->keyboard.empty()) << c.name << ": the key is taken";
    }
}

TEST_F(Keys, F10StartsTheChatAndGivesEnter) {
    // Both keys are queued first, because key() makes a single GETKEY call and the whole chat runs
    // inside it: GETKEY takes F10, the chat takes Esc, and only then does 13 come back.
    t.pressKey(keyWord(scan::kF10, 0));
    t.pressKey(keyWord(scan::kEsc, 27));  // ends the chat at once
    EXPECT_EQ(key(), 13);
    EXPECT_EQ(s.chatActive, 0);
    EXPECT_NE(t.screenText().find("Hi, This is JIM ADAMS"), std::string::npos);
}

TEST_F(Keys, UpAndDownChangeTheMinutesAtTheNextCheck) {
    for (int i = 0; i < 5; ++i) t.pressKey(keyWord(scan::kUp, 0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(key(), 0);
    EXPECT_EQ(s.timeAdjust, 25);
    // GETKEY works out the minutes before it handles the key: the fifth call sees four presses, 60
    // + 4 * 5 = 80, and the empty poll below brings in the fifth, 85.
    EXPECT_EQ(s.minutesLeft, 80) << "the fifth press shows at the next call";
    key();
    EXPECT_EQ(s.minutesLeft, 85);
    t.pressKey(keyWord(scan::kDown, 0));
    key();
    EXPECT_EQ(s.timeAdjust, 20);
}

TEST_F(Keys, DownUntilNoTimeIsLeftEndsAtTheNextCall) {
    // Twelve presses of 5 minutes use up the hour. The twelfth call still sees 60 - 55 = 5 minutes
    // and goes on; the thirteenth finds none and ends the door, which is the only way out of the
    // endless loop.
    for (int i = 0; i < 12; ++i) t.pressKey(keyWord(scan::kDown, 0));
    int status = t.run([](Door& d) {
        for (;;) GETKEY(d);
    });
    EXPECT_EQ(status, int(kExitLeave));
    EXPECT_EQ(s.timeAdjust, -60);
    EXPECT_EQ(count(t.screenText(), "Your Time Has Expired!"), 1);
    EXPECT_EQ(count(t.screenText(), "Returning to Test BBS."), 1);
}

TEST_F(Keys, StatusPageKeys) {
    const std::pair<uint8_t, const char*> cases[] = {
        {scan::kEnd, "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat"},
        {scan::kPgDn, " Springfield"},
        {scan::kHome, " 0 (Local) JOHN SMITH"},
    };
    s.userCity = "Springfield";
    // Row 2, column 3: the high byte is the row. Drawing a page at the bottom of the screen must
    // put the cursor back here, or the text that follows would go on in the wrong place.
    SETCUR(d, 0x0203);
    for (auto [code, row23] : cases) {
        t.pressKey(keyWord(code, 0));
        EXPECT_EQ(key(), kStatusDrawn) << row23;
        EXPECT_EQ(t.row(23).substr(0, std::string(row23).size()), row23);
        EXPECT_EQ(t.pc->screen.row() * 256 + t.pc->screen.col(), 0x0203);
    }
    EXPECT_EQ(s.statusUserShown, 1);
}

TEST_F(Keys, F8SendsTheCallerBack) {
    t.pressKey(keyWord(scan::kF8, 0));
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(t.run([](Door& d) { GETKEY(d); }), int(kExitLeave));
    std::string screen = t.screenText();
    size_t back = screen.find("Returning You To The BBS");
    ASSERT_NE(back, std::string::npos) << screen;
    EXPECT_NE(screen.find("Returning to Test BBS.", back), std::string::npos) << screen;
    EXPECT_GE(t.clock.monotonicMs() - before, 2000) << "a pause before the goodbye";
}

TEST_F(Keys, HangupRequestEndsAWaitingPromptAtOnce) {
    // The BBS hangs up (SIGHUP) while the caller sits silent at Press Any Key.
    int waits = 0;
    t.onIdle([&] {
        // The request comes at the third idle wait, when the prompt is already polling, so the
        // test covers a wait that is broken off and not a hang-up found at the start.
        if (++waits == 3) t.pc->machine.requestHangup();
    });
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(t.run([](Door& d) { ANYKEY(d); }), int(kExitCarrierLost));
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos) << t.screenText();
    // An idle wait lasts to the next second at most (a real one ends at once on the
    // signal): ended at the next poll, not by the inactivity limit.
    EXPECT_LT(t.clock.monotonicMs() - before, 5000) << "ended at the next poll, not by inactivity";
}

TEST_F(Keys, InactivityLimit) {
    // The limit is strict: exactly 240 seconds of silence pass, and the one second added below
    // makes 241 and ends the door.
    s.lastActivity = GETTIME(d) - 240;
    EXPECT_EQ(t.run([](Door& d) { IDLECHK(d); }), -1) << "240 seconds end nothing";
    EXPECT_EQ(s.lastTimeCheck, GETTIME(d));
    t.clock.advanceSeconds(1);
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(t.run([](Door& d) { IDLECHK(d); }), int(kExitLeave));
    std::string screen = t.screenText();
    size_t msg = screen.find("No Response In 4 Minutes!");
    ASSERT_NE(msg, std::string::npos) << screen;
    EXPECT_NE(screen.find("Returning to Test BBS.", msg), std::string::npos);
    EXPECT_GE(t.clock.monotonicMs() - before, 2000);
    EXPECT_LE(t.clock.monotonicMs() - before, 3000 + 10);
}

TEST_F(Keys, InactivityMessageIsRedWithTheNormalColourAfter) {
    s.ansiGraphics = 1;
    s.lastActivity = GETTIME(d) - 241;
    EXPECT_EQ(t.run([](Door& d) { IDLECHK(d); }), int(kExitLeave));
    for (int r = 0; r < 23; ++r) {
        size_t c = t.row(r).find("No Response");
        if (c == std::string::npos) continue;
        EXPECT_EQ(t.cell(r, int(c)).attr, 0x0C) << "bright red";
        return;
    }
    FAIL() << t.screenText();
}

// ---- the shell ----

// A door whose shell is scripted: the hooks run where the command interpreter would.
struct Shell : ::testing::Test {
    TestDoor t;
    std::vector<std::string> events;
    std::function<void()> inShell;
    // Null until build() has run and set it to the new door, so each test calls build() before
    // anything else.
    Door* d = nullptr;

    void build(const std::string& shellPath) {
        std::filesystem::create_directories(t.dir.path() + "/BBS/DOOR");
        std::filesystem::create_directories(t.dir.path() + "/OTHER");
        DosConfig c;
        c.drives = {{'C', t.dir.path()}, {'D', t.dir.path() + "/OTHER"}};
        c.startDrive = 'C';
        c.shell = shellPath;
        c.shellHost = std::make_shared<HostShell>();
        c.fileSystem = std::make_shared<PosixFileSystem>();
        c.beforeShell = [this] {
            events.push_back("shell; screen: " + screenLine("Has Exited To Dos"));
            if (inShell) inShell();
        };
        c.afterShell = [this] { events.push_back("back"); };
        // The old door goes first because it was built on the Pc that the next line destroys. The
        // session has to be started again, as it belonged to that door.
        t.door.reset();
        t.pc = std::make_unique<Pc>(t.clock, c);
        t.door = std::make_unique<Door>(*t.pc);
        d = t.door.get();
        startSession(t);
        ASSERT_TRUE(t.pc->dos.changeDirectory("C:\\BBS\\DOOR"));
        t.run([](Door& d) { STATUS(d, 2); });  // the key summary, to see the redraw
    }
    std::string screenLine(const std::string& part) const {
        for (int r = 0; r < 25; ++r)
            if (t.row(r).find(part) != std::string::npos) return t.row(r);
        return "(none)";
    }
    int16_t pressF5() {
        t.pressKey(keyWord(scan::kF5, 0));
        int16_t k = -99;
        EXPECT_EQ(t.run([&](Door& d) { k = GETKEY(d); }), -1);
        return k;
    }
    std::string place() { return GETPATH(*d); }
};

// The jobs a shell leaves are hung up by their process groups: never group 0
// (kill(0, ...) is the door's own group, and the BBS's, or ctest's) and never the
// door's own. Under qemu-user the door's own /proc/PID/stat says group 0.
TEST(ShellJobs, NeverGroupZeroNorTheDoorsOwn) {
    ProcessEntry e;
    ASSERT_TRUE(parseProcessStat("9623 (keys_test) R 9619 0 0 0 -1 0 0 0 0 0", &e));  // as qemu makes it up
    EXPECT_EQ(e.parent, 9619);
    EXPECT_EQ(e.group, 0);
    ASSERT_TRUE(parseProcessStat("101 (a) b (c)) S 100 101 101 34816", &e));
    EXPECT_EQ(e.parent, 100);
    EXPECT_EQ(e.group, 101);
    EXPECT_FALSE(parseProcessStat("101 no name", &e));
    std::vector<ProcessEntry> processes = {
        {100, 99, 0},    // the door, as qemu shows it
        {101, 100, 101}, // a job of the shell's
        {102, 101, 101},
        {103, 100, 50},  // the door's own group
        {104, 100, 0},   // a made-up group
        {105, 101, 105}, // another job, one below
        {200, 1, 200},   // not below the door
    };
    EXPECT_EQ(jobGroups(processes, 100, 50), (std::vector<pid_t>{101, 105}));
}

TEST_F(Shell, SequenceCreditsTheTimeAndComesBackToTheDoorsDirectory) {
    build("/bin/true");
    inShell = [this] {
        t.clock.advanceSeconds(91);
        // Two things are moved, the current drive and the directory on C:, so coming back has to
        // restore both; place() shows them together.
        t.pc->dos.selectDrive(3);  // the sysop wanders off to D:
        t.pc->dos.changeDirectory("C:\\BBS");
        t.pc->keyboard.push(keyWord(0x1E, 'a'));  // a key typed meanwhile stays for later
    };
    EXPECT_EQ(pressF5(), 13);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "shell; screen: JIM ADAMS Has Exited To Dos, Please Wait ...");
    EXPECT_EQ(place(), "C:\\BBS\\DOOR");
    EXPECT_EQ(d->s.timeAdjust, 2) << "91 seconds";
    EXPECT_EQ(d->s.lastActivity, GETTIME(*d));
    // The 2 minutes credited make 62; 91 seconds off that leave 60 minutes 29 seconds, counted as
    // 60 whole minutes.
    EXPECT_EQ(d->s.minutesLeft, 60) << "62 minutes, 91 seconds gone";
    // The screen was cleared and repainted: the default page and the greeting back
    // (after a note when this machine has no terminal for the interpreter).
    EXPECT_EQ(screenLine("Has Exited"), "(none)");
    EXPECT_EQ(screenLine("I'm Back!"), "I'm Back!");
    EXPECT_EQ(t.row(23).substr(0, 21), " 0 (Local) JOHN SMITH");
    EXPECT_EQ(d->s.statusUserShown, 1);
    EXPECT_EQ(t.pc->keyboard.size(), 1u);
}

// The shell from a chat: the sysop's key after it, however soon, comes in the
// sysop's colour, as the chat's loop writes each burst.
TEST_F(Shell, FromAChatTheKeyAfterTheShellComesInTheSysopsColour) {
    build("/bin/true");
    MemoryLine* line = t.callerOnCom1();
    d->s.ansiGraphics = 1;
    bool escPressed = false;
    t.pressKey(keyWord(scan::kF5, 0));
    t.onIdle([&] {
        // Both hooks must have run (two events) and the keyboard must be empty before Esc is
        // pressed, so the key reaches the chat's loop after the shell is over; escPressed keeps it
        // to one press.
        if (escPressed || events.size() < 2 || !t.pc->keyboard.empty()) return;
        t.clock.advanceMs(600);
        t.pressKey(keyWord(0x01, 27));
        escPressed = true;
    });
    ASSERT_EQ(t.run([](Door& door) { DOCHAT(door); }), -1);
    ASSERT_EQ(events.size(), 2u);
    std::string sent = line->sent();
    size_t back = sent.find("I'm Back!");
    ASSERT_NE(back, std::string::npos) << sent;
    const std::string greenThenYellow = "\x1b[0;1;32m\x1b[0;1;33m";  // the Esc's burst, then the chat's end
    EXPECT_EQ(sent.substr(sent.size() - greenThenYellow.size()), greenThenYellow) << sent;
    // The first escape sequence after the greeting is the 18-byte tail itself, so no other colour
    // is sent between the two.
    EXPECT_EQ(sent.find("\x1b[", back), sent.size() - greenThenYellow.size()) << sent;
}

TEST_F(Shell, InterpreterThatCannotStartLeavesANoteAndTheDoorGoesOn) {
    build("/nonexistent/command-interpreter");
    // beforeShell runs even though the interpreter then fails to start, so the 30 seconds pass and
    // are credited as 1 minute.
    inShell = [this] { t.clock.advanceSeconds(30); };
    EXPECT_EQ(pressF5(), 13);
    EXPECT_EQ(t.row(0), "Could not start the command interpreter.");
    EXPECT_EQ(t.row(1), "");
    EXPECT_EQ(t.row(2), "I'm Back!");
    EXPECT_EQ(d->s.timeAdjust, 1);
    EXPECT_EQ(place(), "C:\\BBS\\DOOR");
}

TEST_F(Shell, DirectoryGoneOnReturnLeavesTheDoorWhereItIs) {
    build("/nonexistent/command-interpreter");
    // Removes the door's directory on the host while it is still the current one. The door then
    // reports the parent, C:\BBS, names both in its message, and still greets and gives 13 rather
    // than ending.
    inShell = [this] { std::filesystem::remove_all(t.dir.path() + "/BBS/DOOR"); };
    EXPECT_EQ(pressF5(), 13);
    EXPECT_EQ(place(), "C:\\BBS");
    EXPECT_EQ(screenLine("Cannot return"), "Cannot return to C:\\BBS\\DOOR; staying in C:\\BBS.");
    EXPECT_EQ(screenLine("I'm Back!"), "I'm Back!");
}

}  // namespace
}  // namespace morvath

// ---- a caller on the line ----

namespace morvath {
namespace {

// A caller on COM1 through the UART model (support); the test plays the caller.
struct Caller : Keys {
    MemoryLine* line = t.callerOnCom1();
    // The next key GETKEY delivers, polling as a prompt does (0 after many empty polls).
    int16_t nextKey() {
        // 0 stands for nothing yet, and the loop cannot tell it from a swallowed byte; it simply
        // polls on, which is how the NUL row below gets its X.
        int16_t k = 0;
        t.run([&](Door& d) {
            for (int i = 0; i < 100 && k == 0; ++i) k = GETKEY(d);
        });
        return k;
    }
};

TEST_F(Caller, BytesFromTheLine) {
    struct ByteCase {
        const char* name;
        std::string bytes;
        int16_t keepCase, chatActive;
        std::vector<int16_t> keys;
    };
    // Case follows the same rule as at the keyboard, but 255 arrives from the line as 255 where
    // the local key gave 0. The NUL string needs its explicit length, as the literal would
    // otherwise end at its first byte.
    const ByteCase cases[] = {
        {"letters folded", "aZz", 0, 0, {'A', 'Z', 'Z'}},
        {"keepCase", "az", 1, 0, {'a', 'z'}},
        {"chat", "az", 0, 1, {'a', 'z'}},
        {"high bytes", "\xc8\xff", 0, 0, {200, 255}},
        {"NUL swallowed", std::string("\0x", 2), 0, 0, {'X'}},
        // Cursor-key sequences from the caller's terminal are only bytes, never hot keys.
        {"no hot keys", "\x1b[H\x1b[B", 0, 0, {27, '[', 'H', 27, '[', 'B'}},
    };
    for (const ByteCase& c : cases) {
        s.keepCase = c.keepCase;
        s.chatActive = c.chatActive;
        line->feed(c.bytes);
        std::vector<int16_t> got;
        for (size_t i = 0; i < c.keys.size(); ++i) got.push_back(nextKey());
        EXPECT_EQ(got, c.keys) << c.name;
        EXPECT_EQ(nextKey(), 0) << c.name;
    }
    EXPECT_EQ(s.timeAdjust, 0);
    EXPECT_EQ(t.row(23), "") << "no status page";
}

TEST_F(Caller, TheCallersByteComesFirstTheSysopsKeyNext) {
    t.arrive("q");  // support: fed and in the receive ring
    t.pressKey(keyWord(scan::kEnd, 0));
    EXPECT_EQ(key(), 'Q');
    EXPECT_EQ(t.pc->keyboard.size(), 1u) << "the sysop's key is not looked at";
    EXPECT_EQ(key(), kStatusDrawn);
}

TEST_F(Caller, AlarmsOnTheLine) {
    s.ansiGraphics = 1;
    s.lastActivity = GETTIME(d) - 241;
    EXPECT_EQ(t.run([](Door& d) { IDLECHK(d); }), int(kExitLeave));
    // Yellow is sent twice: once to end the red message and again to open the goodbye. The whole
    // text is compared, so an extra colour or line end fails.
    EXPECT_EQ(line->takeSent(),
              "\x1b[0;1;31m\r\n\r\nNo Response In 4 Minutes!\r\n\x07\x1b[0;1;33m"
              "\x1b[0;1;33m\r\n\r\nReturning to Test BBS.\r\n");
}

TEST_F(Caller, F8OnTheLine) {
    s.ansiGraphics = 0;
    t.pressKey(keyWord(scan::kF8, 0));
    EXPECT_EQ(t.run([](Door& d) { GETKEY(d); }), int(kExitLeave));
    EXPECT_EQ(line->takeSent(), "\r\n\r\nReturning You To The BBS\r\n\x07\r\n\r\nReturning to Test BBS.\r\n");
}

TEST_F(Caller, ShellMessagesReachTheCallerButTheNoteDoesNot) {
    t.pressKey(keyWord(scan::kF5, 0));
    EXPECT_EQ(key(), 13);
    EXPECT_EQ(line->takeSent(),
              "\r\n\r\nJIM ADAMS Has Exited To Dos, Please Wait ...\r\n\x07\r\nI'm Back!\r\n\x07");
}

TEST_F(Caller, HangUpIsNoticedAtTheNextByteTaken) {
    // The byte is in the ring before the hang-up, so GETKEY has something to take; the lost
    // carrier then wins over the key, and the notice stays on the local screen with nothing sent.
    t.arrive("a");
    line->hangUp();
    EXPECT_EQ(t.run([](Door& d) { GETKEY(d); }), int(kExitCarrierLost));
    EXPECT_NE(t.screenText().find("Lost Carrier!"), std::string::npos);
    EXPECT_EQ(line->sent(), "");
}

}  // namespace
}  // namespace morvath
