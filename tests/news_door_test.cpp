// The news door's main flow, in-process: which bulletin, what the caller gets,
// the closing lines, and random files that must never crash it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath::test {
namespace {

// Each test writes the door's files into a TestDoor directory, runs the news door to its end, and
// checks the bytes sent to the caller or the text on the local screen. Input comes from an idle
// hook set before the run: the door idles when it waits at a prompt, so a key supplied there
// arrives after the prompt has gone out. Caller bundles this for a caller on COM1, while the local
// test uses TestDoor directly.
const std::string kClear = "\x1b[2J";

// A caller on COM1 (a memory line behind the UART), answering every prompt with a key.
struct Caller {
    TestDoor t;
    MemoryLine* line = nullptr;
    // The port line is set here whatever drop file is passed, so a test changes only the lines it
    // is about. Bulletins are written after construction and before the run.
    explicit Caller(DropFile drop = DropFile()) {
        drop.line(1) = "COM1:";
        t.writeStandardFiles(drop);
        line = t.adoptLine();
    }
    // Answers each prompt once it is out (the door idles only at prompts here).
    void answerPromptsWith(const std::string& key) {
        // The key is captured by value because the hook outlives this call. The unread check keeps
        // keys from piling up and answering later prompts ahead of time.
        t.onIdle([this, key] {
            if (line->unread() == 0) line->feed(key);
        });
    }
};

TEST(NewsDoor, BulletinByGraphicsAndTheCallersWholeStream) {
    struct Case {
        const char* graphics;
        const char* bulletin;
        std::string clear;
    };
    const Case cases[] = {{"GR", "MORVATH.ANS", kClear}, {"NG", "MORVATH.ASC", "\x0c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graphics);
        DropFile drop;
        drop.line(20) = c.graphics;
        Caller k(drop);
        // Both bulletins exist in both cases, so the graphics line alone decides. The 0x1A byte
        // ends the text: nothing from it onward may reach the caller.
        k.t.dir.write("MORVATH.ANS", "ansi\x1b[1;31mart\r\n\x1aSAUCE-hidden");
        k.t.dir.write("MORVATH.ASC", "plain text\r\n");
        k.answerPromptsWith("x");
        EXPECT_EQ(k.t.runNewsDoor(), int(kExitLeave));
        std::string bulletin = c.graphics == std::string("GR") ? "ansi\x1b[1;31mart\r\n" : "plain text\r\n";
        std::string prompt = c.graphics == std::string("GR")
                                 ? "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m "
                                 : "Press [Any Key] To Continue ";
        // 28 is the visible width of "Press [Any Key] To Continue " with its final space; colour
        // codes take no columns. With graphics the cursor goes back 28 and the rest of the line is
        // erased; without, each column is blanked by back, blank, back.
        std::string erase = "\x1b[28D\x1b[K\x1b[0;1;33m";
        if (c.graphics != std::string("GR")) {
            erase.clear();
            for (int i = 0; i < 28; ++i) erase += "\b \b";
        }
        // The second prompt directly follows a clear, with no news text between. The closing lines
        // carry their colour codes even without graphics; only the last colour change depends on
        // it.
        std::string expected = c.clear + c.clear + bulletin + "\r\n" + prompt + erase + c.clear +
                               prompt + erase +
                               "\x1b[0;1;37mReturning to \x1b[0;1;34mTest BBS \x1b[0;1;37mJohn.\r\n" +
                               "\x1b[0;1;37mIf this door is used for anything other than the MORVATH,\r\n" +
                               "\x1b[0;1;37mJIM ADAMS is using this door \x1b[0;1;34mILLEGALLY!!!\r\n" +
                               (c.graphics == std::string("GR") ? "\x1b[0;1;33m" : "") +
                               "\r\n\r\nReturning to Test BBS.\r\n";
        EXPECT_EQ(k.line->sent(), expected);
        EXPECT_TRUE(k.line->dtr() && k.line->rts()) << "the BBS keeps the call";
    }
}

TEST(NewsDoor, MissingOrEmptyBulletinSendsNothingForIt) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "empty" : "missing");
        Caller k;
        if (present) k.t.dir.write("MORVATH.ANS", "");
        k.answerPromptsWith("x");
        EXPECT_EQ(k.t.runNewsDoor(), int(kExitLeave));
        // rfind with position 0 tests only the start of the stream, so this checks that nothing
        // comes between the clears and the line end before the prompt.
        EXPECT_EQ(k.line->sent().rfind(kClear + kClear + "\r\n\x1b[1;33;40mPress [", 0), 0u)
            << "two clears, one line end, the prompt";
    }
}

TEST(NewsDoor, BulletinOfLineEndsIsNeverPaged) {
    DropFile drop;
    drop.line(21) = "5";  // a short page
    Caller k(drop);
    // 500 line ends would fill a five-line page many times over, so any paging would show as a
    // MORE prompt.
    k.t.dir.write("MORVATH.ANS", std::string(500, '\n'));
    k.answerPromptsWith("x");
    EXPECT_EQ(k.t.runNewsDoor(), int(kExitLeave));
    EXPECT_EQ(count(k.line->sent(), "MORE"), 0);
    EXPECT_EQ(count(k.line->sent(), "Press [\x1b[31mAny Key"), 2);
}

TEST(NewsDoor, KeyTypedDuringTheBulletinAnswersTheFirstPrompt) {
    Caller k;
    k.t.dir.write("MORVATH.ANS", std::string(20000, 'b'));
    k.line->feed("k");  // typed ahead: in the ring by the time the prompt comes
    int idleAtFirstPrompt = -1;
    int idles = 0;
    k.t.onIdle([&] {
        ++idles;
        // Taken once, at the first idle. A count of 2 means the door had already sent the second
        // prompt before it first waited, so the k answered the first; had it been lost, the count
        // would be 1.
        if (idleAtFirstPrompt < 0) idleAtFirstPrompt = count(k.line->sent(), "To Continue");
        if (k.line->unread() == 0) k.line->feed("x");
    });
    EXPECT_EQ(k.t.runNewsDoor(), int(kExitLeave));
    EXPECT_EQ(idleAtFirstPrompt, 2) << "the first prompt ended without waiting";
}

TEST(NewsDoor, LocalModeRunsTheSameOnTheLocalScreen) {
    TestDoor t;
    DropFile drop;
    drop.line(10) = "SYSOP";  // the sysop's own name is used
    t.writeStandardFiles(drop);
    t.dir.write("MORVATH.ANS", "LOCAL BULLETIN\r\n");
    t.onIdle([&] {
        if (t.pc->keyboard.empty()) t.typeLocal("x");
    });
    EXPECT_EQ(t.runNewsDoor(), int(kExitLeave));
    std::string screen = t.screenText();
    EXPECT_NE(screen.find("Returning to Test BBS Jim adams."), std::string::npos) << screen;
    // The full stop right after the BBS name sets this last line apart from the earlier one, where
    // the user's name follows.
    EXPECT_NE(screen.find("Returning to Test BBS."), std::string::npos) << screen;
    EXPECT_EQ(t.pc->dos.openFileCount(), 0) << "all files closed";
}

// Bulletins and news texts of random bytes (escape-heavy, with the viewer's control
// bytes) and a caller typing random keys: the door always reaches an orderly end.
TEST(NewsDoor, RandomFilesAndKeysNeverCrashIt) {
    // The fixed seed repeats the same texts and keys. One generator serves all rounds, so a
    // failing round can be reproduced only by running those before it.
    std::mt19937 rng(20261222);
    auto randomText = [&](size_t max) {
        // Lengths run from 0 to max - 1, so empty files can occur as well.
        std::string s(rng() % max, '\0');
        const char special[] = {'\x1b', '[', '2', 'J', '\n', '\r', '{', '@', '\x1a', ';'};
        for (char& c : s) c = (rng() % 3 == 0) ? special[rng() % sizeof special] : char(rng() % 256);
        return s;
    };
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        Caller k;
        k.t.dir.write("MORVATH.ANS", randomText(6000));
        // Odd rounds write MORVATH.TXT and even rounds MORVATH.TXTG, so both names get random
        // content.
        k.t.dir.write(i % 2 ? "MORVATH.TXT" : "MORVATH.TXTG", randomText(9000));
        const char answers[] = {'x', 'y', 'n', 'c', 'r', '\r', ' ', '\x0b', '\x18'};
        k.t.onIdle([&] {
            if (k.line->unread() == 0) k.line->feed(std::string(1, answers[rng() % sizeof answers]));
        });
        int status = k.t.runNewsDoor();
        EXPECT_EQ(status, int(kExitLeave));
    }
}

}  // namespace
}  // namespace morvath::test
