// A caller whose line stops taking bytes: the time and inactivity limits keep
// counting, the sysop's F8 still works, a line stalled for the limit is a lost
// carrier, and the door's last words wait only seconds for it.
#include <gtest/gtest.h>

#include "pc/bios/keyboard.h"
#include "support/test_door.h"

namespace morvath {
namespace {

struct Stalled : ::testing::Test {
    test::TestDoor t;
    MemoryLine* line = nullptr;
    // A bulletin far larger than anything the line's UART holds.
    void start(int minutes) {
        test::DropFile drop;
        drop.line(1) = "COM1:";
        drop.line(19) = std::to_string(minutes);
        t.writeStandardFiles(drop);
        t.dir.write("MORVATH.ANS", std::string(200000, 'x'));
        t.dir.write("MORVATH.TXT", "News.\r\n");
        line = t.adoptLine();
        line->setWriteRoom(5000);  // then the caller's client stops reading
    }
    double seconds() { return double(t.clock.monotonicMs()) / 1000.0; }
};

TEST_F(Stalled, TheTimeLimitEndsTheSessionAndTheGoodbyeWaitsSeconds) {
    start(1);
    int status = t.runNewsDoor();
    EXPECT_EQ(status, kExitLeave);
    // One minute granted ends at half a minute (the minutes left round); the
    // time-up text and the goodbye add at most a few seconds on a stalled line.
    EXPECT_LT(seconds(), 40.0);
    EXPECT_GE(seconds(), 29.0);
    EXPECT_NE(t.screenText().find("Your Time Has Expired!"), std::string::npos);
    EXPECT_EQ(line->sent().size(), 5000u);
}

TEST_F(Stalled, ALineThatTakesNothingForFourMinutesHasLostItsCaller) {
    start(60);
    int status = t.runNewsDoor();
    EXPECT_TRUE(status == kExitCarrierLost || status == kExitLeave) << status;
    EXPECT_LT(seconds(), 250.0);
    EXPECT_GE(seconds(), 239.0);
}

TEST_F(Stalled, TheSysopsF8SendsAStalledCallerBack) {
    start(60);
    bool pressed = false;
    t.onIdle([&] {
        if (!pressed && t.clock.monotonicMs() > 10000) {
            t.pressKey(uint16_t(scan::kF8) << 8);
            pressed = true;
        }
    });
    EXPECT_EQ(t.runNewsDoor(), kExitLeave);
    EXPECT_LT(seconds(), 10.0 + 2.0 + 3.0 + 2.0 + 1.0);  // service, alarm, dropped output, WAIT(2), WAIT(1)
    EXPECT_NE(t.screenText().find("Returning You To The BBS"), std::string::npos);
}

}  // namespace
}  // namespace morvath
