// The idle rule on a fake clock: which look for a key gives the time slice away,
// and what happening between looks starts the count again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drivers/console.h"
#include "drivers/serial.h"
#include "host/lines/memory_line.h"
#include "support/test_door.h"

namespace morvath {
namespace {

// A look for a key, as the door's loops make it: true when it gave the slice away.
bool lookWaits(test::TestDoor& t) {
    int64_t before = t.clock.waits();
    Regs r;
    r.ax = 0x0100;
    t.pc->machine.intr(0x16, r);
    return t.clock.waits() != before;
}

TEST(IdleRule, TheFourthEmptyLookWaitsAndWhatHappensBetweenStartsTheCountAgain) {
    using Step = std::function<void(test::TestDoor&, MemoryLine&)>;
    struct Case {
        const char* between;
        Step before;    // before the three looks
        Step happen;    // after them
        int waitsAt;    // the look after it that gives the slice away
    } cases[] = {
        {"nothing", {}, {}, 1},
        {"a byte on the send route",
         [](test::TestDoor& t, MemoryLine& line) {
             line.useWindow(256);
             COMPUTS(*t.door, "a");  // to the UART: its transmitter is busy after, the route open
         },
         [](test::TestDoor& t, MemoryLine&) { ASSERT_TRUE(t.pc->machine.sendOnRoute('b')); }, 4},
        {"a run of bytes on the send route",
         [](test::TestDoor& t, MemoryLine& line) {
             line.useWindow(256);
             COMPUTS(*t.door, "a");
         },
         [](test::TestDoor& t, MemoryLine&) {
             const uint8_t run[] = {'b', 'c', 'd'};
             ASSERT_GT(t.pc->machine.sendRunOnRoute(run, 3), 0u);
         },
         4},
        {"a byte the UART transmits", {}, [](test::TestDoor& t, MemoryLine&) { COMPUTS(*t.door, "a"); }, 4},
        {"a byte received", {}, [](test::TestDoor&, MemoryLine& line) { line.feed("x"); }, 5},
        {"a key typed and taken", {},
         [](test::TestDoor& t, MemoryLine&) {
             t.pressKey(0x1E61);
             Regs r;
             r.ax = 0x0000;
             t.pc->machine.intr(0x16, r);
         },
         4},
    };
    for (const Case& c : cases) {
        test::TestDoor t;
        t.startSession(0);
        MemoryLine* line = t.callerOnCom1();
        line->holdStatusSteady();
        if (c.before) c.before(t, *line);
        for (int look = 1; look <= 3; ++look) ASSERT_FALSE(lookWaits(t)) << c.between << ": look " << look;
        if (c.happen) c.happen(t, *line);
        int look = 1;
        while (look < 10 && !lookWaits(t)) ++look;
        EXPECT_EQ(look, c.waitsAt) << c.between;
    }
}

}  // namespace
}  // namespace morvath
