// The built door on a copy of the sample BBS, in tmux at 80x25, as the sysop sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/test_door.h"
#include "support/tmux.h"

namespace morvath::test {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DemoBbs : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(MORVATH_SOURCE_DIR "/examples/demo-bbs", dir.path(),
                              std::filesystem::copy_options::recursive);
    }
    std::string command() const {
        return "MORVATH_SCREEN_DUMP=" + shellQuote(dir.path() + "/screen.dump") + " " +
               shellQuote(MORVATH_BINARY) + " --dropfile " +
               shellQuote(MORVATH_SOURCE_DIR "/examples/demo-logon/DOOR.SYS") + "; echo \"EXIT=$?\" > " + shellQuote(dir.path() + "/exit");
    }
    std::string exitLine() const { return readAll(dir.path() + "/exit"); }
    bool waitExit(int timeoutMs = 10000) const {
        for (int i = 0; i < timeoutMs / 50; ++i) {
            if (!exitLine().empty()) return true;
            usleep(50000);
        }
        return false;
    }
    TempDir dir;
};

// Sysop terminals as people have them: at 80x24 both status rows stay whole (the
// window gives up its top row); a dumb terminal gets one plain line saying why.
TEST_F(DemoBbs, SmallAndDumbTerminals) {
    {
        TmuxSession tmux(dir.path(), command(), 80, 24);
        ASSERT_TRUE(tmux.waitFor("Press [Any Key] To Continue")) << tmux.capture();
        EXPECT_EQ(tmux.row(22).rfind(" 1 (Local) JOHN SMITH", 0), 0u) << tmux.capture();
        EXPECT_NE(tmux.row(22).find(":"), std::string::npos) << "the clocks: " << tmux.row(22);
        EXPECT_EQ(tmux.row(23).rfind(" 12-01-2026", 0), 0u) << tmux.capture();
        EXPECT_NE(tmux.row(23).find("[End]=Keys"), std::string::npos) << tmux.capture();
        EXPECT_NE(tmux.row(0).find("terminal 80x24"), std::string::npos) << tmux.capture();
        tmux.sendKeys("F8");
        ASSERT_TRUE(waitExit()) << tmux.capture();
    }
    std::remove((dir.path() + "/exit").c_str());
    TmuxSession dumb(dir.path(), "TERM=dumb " + command());
    ASSERT_TRUE(waitExit()) << dumb.capture();
    EXPECT_EQ(exitLine(), "EXIT=3\n");
    EXPECT_TRUE(dumb.waitForMessage("the terminal (TERM=dumb) cannot place the cursor")) << dumb.capture();
}

// The README's demo as a newcomer runs it: ./run-demo.sh in an 80x25 terminal,
// F8 at the first prompt; once the door has ended its goodbye is still there to
// read, with the exit status and how to run it again.
TEST_F(DemoBbs, TheDemoEndsReadably) {
    if (MORVATH_EMULATOR[0]) GTEST_SKIP() << "run-demo.sh runs the host's own build";
    TmuxSession tmux(dir.path(), "MORVATH_DEMO_BINARY=" + shellQuote(MORVATH_BINARY) + " " +
                                     shellQuote(MORVATH_SOURCE_DIR "/run-demo.sh") + "; echo demo-ended; sleep 60");
    ASSERT_TRUE(tmux.waitFor("Press Enter to start...")) << tmux.capture();
    tmux.sendKeys("Enter");
    ASSERT_TRUE(tmux.waitFor("Press [Any Key] To Continue")) << tmux.capture();
    tmux.sendKeys("F8");
    ASSERT_TRUE(tmux.waitFor("demo-ended")) << tmux.capture();
    std::string screen = tmux.capture();
    EXPECT_NE(screen.find("Returning to "), std::string::npos) << screen;
    EXPECT_NE(screen.find("The door ended with status 0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("./run-demo.sh runs it again"), std::string::npos) << screen;
}

TEST_F(DemoBbs, LocalRunShowsBulletinStatusAreaNewsAndGoodbye) {
    TmuxSession tmux(dir.path(), command());
    ASSERT_TRUE(tmux.waitFor("Press [Any Key] To Continue")) << tmux.capture();
    std::string screen = tmux.capture();
    EXPECT_NE(screen.find("The News Door of the Board"), std::string::npos) << screen;
    EXPECT_NE(screen.find("╔═══"), std::string::npos) << screen;  // CP437 frame drawn as Unicode
    // The status area: node, "Local", the caller's name; session line with the key hint.
    EXPECT_NE(screen.find(" 1 (Local) JOHN SMITH"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[End]=Keys"), std::string::npos) << screen;

    tmux.sendKeys("End");  // key summary
    ASSERT_TRUE(tmux.waitFor("[F5] = Dos Shell")) << tmux.capture();
    tmux.sendKeys("Home");
    ASSERT_TRUE(tmux.waitFor("[End]=Keys")) << tmux.capture();

    tmux.sendLiteral("x");
    ASSERT_TRUE(tmux.waitFor("MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay")) << tmux.capture();
    // A 24-line page on the 23-row window: the first lines have scrolled off, the story is there.
    EXPECT_NE(tmux.capture().find("After three weeks of silence"), std::string::npos) << tmux.capture();
    tmux.sendLiteral("c");
    ASSERT_TRUE(tmux.waitFor("That is all the news for today.")) << tmux.capture();
    ASSERT_TRUE(tmux.waitFor("Press [Any Key] To Continue")) << tmux.capture();
    tmux.sendKeys("Enter");
    ASSERT_TRUE(waitExit()) << tmux.capture();
    EXPECT_EQ(exitLine(), "EXIT=0\n");
    std::string dump = readAll(dir.path() + "/screen.dump");
    EXPECT_NE(dump.find("Returning to The Demo Board John."), std::string::npos) << dump;
    EXPECT_NE(dump.find("JIM ADAMS is using this door ILLEGALLY!!!"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Returning to The Demo Board."), std::string::npos) << dump;
}

TEST_F(DemoBbs, MissingConfigurationSaysSoAndEnds) {
    std::filesystem::remove(dir.path() + "/MORVATH.CNF");
    TmuxSession tmux(dir.path(), command());
    ASSERT_TRUE(tmux.waitFor("Could Not Read MORVATH.CNF")) << tmux.capture();
    ASSERT_TRUE(waitExit(12000)) << tmux.capture();
    EXPECT_EQ(exitLine(), "EXIT=1\n");
}

}  // namespace
}  // namespace morvath::test
