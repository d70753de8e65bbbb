// Time accounting: minutes left, the warning and the expiry, credits, the status clock.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "console/status.h"
#include "core/paging.h"
#include "core/time_accounting.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::count;  // support: occurrences of a text
using test::TestDoor;

// A session as start-up leaves it (support): 30 minutes, a caller on the line (no
// port opened, so nothing is actually sent) unless a case asks for local mode.
struct Session {
    // The order of these three members matters: members initialise in declaration order, and d is
    // bound through t, then s through d.
    TestDoor t;
    Door& d = *t.door;
    DoorSession& s = d.s;
    Session() {
        t.startSession(0);
        s.minutesAllowed = 30;
    }
    // Moves the clock first and then runs TIMELEFT once. The result is that of run: -1 when
    // TIMELEFT comes back normally, the exit code when it ends the door.
    int timeleftAfter(int seconds) {
        t.clock.advanceSeconds(seconds);
        return t.run([](Door& d) { TIMELEFT(d); });
    }
};

// Tests on this fixture reach the session's members directly; a test that needs a new session for
// each case creates a Session itself.
struct Time : ::testing::Test, Session {};

struct WorkedValue {
    int seconds;
    int16_t minutesLeft;
    bool warned, ended;
};

// Minutes left are the allowance less the time used, rounded to the nearest minute. 1471 s is
// 24.52 minutes, so 5.48 are left and shown as 5, which warns; 1469 s leaves 5.52, shown as 6,
// which does not. Both the warning and the expiry go by the rounded figure, which may also fall
// below zero.
TEST(TimeLeft, WorkedValuesAndRounding) {
    const WorkedValue cases[] = {
        {0, 30, false, false},     {29, 30, false, false},   {31, 29, false, false},
        {30, 30, false, false},  // 29.5: an exact half goes up
        {1471, 5, true, false},    {1469, 6, false, false},  {1500, 5, true, false},
        {1770, 1, true, false},  // 0.5 still leaves a minute
        {1771, 0, true, true},     {5000, -53, true, true},
    };
    for (const WorkedValue& c : cases) {
        // A new session for each case, because warnState, the adjustment and the screen text would
        // carry over from the case before.
        Session f;
        int status = f.timeleftAfter(c.seconds);
        std::string what = std::to_string(c.seconds) + " s";
        EXPECT_EQ(f.s.minutesLeft, c.minutesLeft) << what;
        // The time of the check is stored even when that check ends the door.
        EXPECT_EQ(f.s.lastTimeCheck, f.s.sessionStart + c.seconds) << what;
        std::string screen = f.t.screenText();
        EXPECT_EQ(status, c.ended ? int(kExitLeave) : -1) << what;
        EXPECT_EQ(count(screen, "Your Time Has Expired!"), c.ended ? 1 : 0) << what;
        EXPECT_EQ(count(screen, "Returning to Test BBS."), c.ended ? 1 : 0) << what;
        // The expiry comes without the warning; the warning itself is given once.
        bool warning = !c.ended && c.warned;
        EXPECT_EQ(count(screen, "You Have Less Than 5 Minutes Left!"), warning ? 1 : 0) << what;
        if (!c.ended) {
            // 1 after a check that found more than five minutes, 2 once the warning has been
            // given.
            EXPECT_EQ(f.s.warnState, c.warned ? 2 : 1) << what;
        }
    }
}

TEST_F(Time, WarningIsGivenOnceEvenWhenTimeIsAddedLater) {
    EXPECT_EQ(timeleftAfter(1500), -1);
    EXPECT_EQ(s.warnState, 2);
    // The adjustment adds to the allowance: 30 + 10 - 25 used gives 15. Ten minutes later 5 are
    // left again, but warnState is already 2, so the text stays at one occurrence.
    s.timeAdjust = 10;
    EXPECT_EQ(timeleftAfter(0), -1);
    EXPECT_EQ(s.minutesLeft, 15);
    EXPECT_EQ(timeleftAfter(600), -1);
    EXPECT_EQ(s.minutesLeft, 5);
    EXPECT_EQ(count(t.screenText(), "You Have Less Than 5 Minutes Left!"), 1);
}

// The limit of five is inclusive, and the first check may go straight to state 2.
TEST_F(Time, ArrivingWithFiveMinutesWarnsAtTheFirstCheck) {
    s.minutesAllowed = 5;
    EXPECT_EQ(timeleftAfter(0), -1);
    EXPECT_EQ(s.warnState, 2);
    EXPECT_EQ(count(t.screenText(), "You Have Less Than 5 Minutes Left!"), 1);
}

TEST_F(Time, LocalModeNeverWarnsButStillEnds) {
    setLocalMode(d, 1);
    s.minutesAllowed = 3;
    EXPECT_EQ(timeleftAfter(0), -1);
    EXPECT_EQ(s.warnState, 0);
    EXPECT_EQ(timeleftAfter(150), -1);  // 0.5 left
    EXPECT_EQ(timeleftAfter(1), int(kExitLeave));
    EXPECT_EQ(s.warnState, 0);
    std::string screen = t.screenText();
    EXPECT_EQ(count(screen, "You Have Less Than 5 Minutes Left!"), 0);
    EXPECT_EQ(count(screen, "Your Time Has Expired!"), 1);
}

TEST_F(Time, ExpiryHasNoPause) {
    int64_t before = t.clock.monotonicMs();
    EXPECT_EQ(timeleftAfter(1800), int(kExitLeave));
    // Only LEAVE's own one-second pause.
    EXPECT_LE(t.clock.monotonicMs() - before, 1800 * 1000 + 1000);
}

TEST_F(Time, NothingIsCheckedDuringAChat) {
    s.chatActive = 1;
    // An arbitrary mark: it survives only if TIMELEFT returns before it stores the time. The 5000
    // s are far past the 30 minutes, so a check would have ended the door.
    s.lastTimeCheck = 7;
    EXPECT_EQ(timeleftAfter(5000), -1);
    EXPECT_EQ(s.lastTimeCheck, 7);
    EXPECT_EQ(s.warnState, 0);
}

TEST_F(Time, CreditsRoundToTheNearestMinute) {
    const std::pair<int, int> cases[] = {{0, 0}, {29, 0}, {30, 1}, {89, 1}, {90, 2}, {91, 2}, {600, 10}};
    for (auto [seconds, minutes] : cases) {
        // Starting from 3 shows that the credit is added to the adjustment and does not replace
        // it. The cases share one session, but their 929 s in total stay well inside the
        // allowance.
        s.timeAdjust = 3;
        t.run([](Door& d) { TIMCRED(d, 1); });
        t.clock.advanceSeconds(seconds);
        t.run([](Door& d) { TIMCRED(d, 0); });
        EXPECT_EQ(s.timeAdjust, 3 + minutes) << seconds << " s";
        EXPECT_EQ(s.lastTimeCheck, GETTIME(d)) << "TIMELEFT runs after the credit";
    }
}

TEST_F(Time, ATenMinuteChatLeavesTheMinutesAsTheyWere) {
    t.clock.advanceSeconds(300);
    t.run([](Door& d) { TIMELEFT(d); });
    EXPECT_EQ(s.minutesLeft, 25);
    t.run([](Door& d) {
        TIMCRED(d, 1);
        d.s.chatActive = 1;
    });
    t.clock.advanceSeconds(600);
    t.run([](Door& d) {
        TIMELEFT(d);  // not run during the chat
        // Cleared before the stopwatch stops, so that the TIMELEFT run by TIMCRED is not skipped
        // as part of the chat. It then finds 30 + 10 - 15 = 25.
        d.s.chatActive = 0;
        TIMCRED(d, 0);
    });
    EXPECT_EQ(s.timeAdjust, 10);
    EXPECT_EQ(s.minutesLeft, 25);
}

TEST_F(Time, StartingTheStopwatchAgainReplacesTheStart) {
    t.run([](Door& d) { TIMCRED(d, 1); });
    t.clock.advanceSeconds(600);
    t.run([](Door& d) { TIMCRED(d, 1); });
    t.clock.advanceSeconds(60);
    t.run([](Door& d) { TIMCRED(d, 0); });
    // Only the last 60 s count; adding both stretches would give 11.
    EXPECT_EQ(s.timeAdjust, 1);
}

// The clock in the caller line, columns 74-78 of row 23.
struct Clock : Time {
    Clock() {
        setLocalMode(d, 1);
        s.minutesAllowed = 600;
        s.userName = "JOHN SMITH";
        s.startClock = "12:00";
        t.run([](Door& d) { STATUS(d, 0); });
        SETCUR(d, 0x0305);
    }
    std::string shownClock() const { return t.row(23).substr(74, 5); }
    void tick(int seconds) {
        t.clock.advanceSeconds(seconds);
        t.run([](Door& d) { CLOCKUPD(d); });
    }
};

TEST_F(Clock, OncePerMinuteOnTheDefaultPageOnly) {
    EXPECT_EQ(shownClock(), "12:00");
    tick(0);  // arms, draws nothing
    EXPECT_EQ(d.time.clockArmed, 1);
    EXPECT_EQ(d.time.lastClockTime, GETTIME(d));
    // 59 s after arming is too early; the next second completes the 60 and draws.
    tick(59);
    EXPECT_EQ(shownClock(), "12:00") << "59 seconds";
    tick(1);
    EXPECT_EQ(shownClock(), "12:01");
    EXPECT_EQ(s.nowClock, "12:01");
    EXPECT_EQ(t.pc->screen.row() * 256 + t.pc->screen.col(), 0x0305) << "cursor put back";
    EXPECT_EQ(t.cell(23, 74).attr, 0x70) << "characters only";

    t.run([](Door& d) { STATUS(d, 2); });  // the key summary
    std::string summary = t.row(23);
    tick(120);
    EXPECT_EQ(t.row(23), summary);
    t.run([](Door& d) { STATUS(d, 0); });  // Home draws the time itself
    // 60 + 120 s have passed since 12:00, although CLOCKUPD left the row alone while the summary
    // was up.
    EXPECT_EQ(shownClock(), "12:03");
    tick(0);  // the minute since the last update is long past
    EXPECT_EQ(s.nowClock, "12:03");
    EXPECT_EQ(d.time.lastClockTime, GETTIME(d));
    tick(59);
    // The stored time stays 59 s behind, so this call updated nothing.
    EXPECT_EQ(d.time.lastClockTime, GETTIME(d) - 59);
}

using test::civil;

// The wall clock steps while a caller sits at Press Any Key; the caller's limits
// count only the time that passed.
TEST(WallClockSteps, AreNoTimePassed) {
    struct Case {
        const char* name;
        std::tm from, to;  // the wall clock before and after its step
        int allowed;       // minutes the caller has
        int waitSeconds;   // time that passes at the prompt before a key (0: none)
        bool expires;      // the time runs out at the prompt
    };
    const Case cases[] = {
        {"spring change, 01:58 -> 03:00:30", civil(2026, 3, 29, 1, 58, 0), civil(2026, 3, 29, 3, 0, 30), 30, 150,
         false},
        {"autumn change, 02:59 -> 02:00", civil(2026, 10, 25, 2, 59, 0), civil(2026, 10, 25, 2, 0, 0), 30, 150,
         false},
        {"a day forward", civil(2026, 5, 1, 12, 0, 0), civil(2026, 5, 2, 12, 0, 0), 30, 60, false},
        {"a year back", civil(2026, 5, 1, 12, 0, 0), civil(2025, 5, 1, 12, 0, 0), 30, 60, false},
        {"an hour back with a minute left", civil(2026, 5, 1, 12, 0, 0), civil(2026, 5, 1, 11, 0, 0), 1, 0, true},
        {"silent through the autumn hour", civil(2026, 10, 25, 2, 59, 0), civil(2026, 10, 25, 2, 0, 0), 90, 0,
         false},
    };
    for (const Case& c : cases) {
        TestDoor t;
        t.clock.set(c.from);
        t.startSession(0);
        DoorSession& s = t.door->s;
        s.minutesAllowed = int16_t(c.allowed);
        int64_t at = t.clock.monotonicMs();
        bool stepped = false;
        t.onIdle([&] {
            if (!stepped) {
                t.clock.set(c.to);
                stepped = true;
            }
            if (c.waitSeconds && t.clock.monotonicMs() - at >= c.waitSeconds * 1000 && t.pc->keyboard.empty()) {
                t.pressKey(0x1C0D);
            }
        });
        int status = t.run([](Door& d) { ANYKEY(d); });
        int64_t seconds = (t.clock.monotonicMs() - at) / 1000;
        std::string screen = t.screenText();
        EXPECT_TRUE(stepped) << c.name;
        EXPECT_EQ(count(screen, "No Response In 4 Minutes!"), c.expires || c.waitSeconds ? 0 : 1) << c.name;
        if (c.expires) {
            EXPECT_EQ(status, int(kExitLeave)) << c.name;
            EXPECT_EQ(count(screen, "Your Time Has Expired!"), 1) << c.name;
            EXPECT_LE(seconds, 100) << c.name << ": the minute ran out when it had passed";
        } else if (c.waitSeconds) {
            EXPECT_EQ(status, -1) << c.name << ": the key was taken";
            EXPECT_EQ(count(screen, "Your Time Has Expired!"), 0) << c.name;
            EXPECT_EQ(s.minutesLeft, int(std::floor(c.allowed - c.waitSeconds / 60.0 + 0.5))) << c.name;
        } else {
            // A silent caller is ended by the inactivity limit after four minutes, not an hour more.
            EXPECT_EQ(status, int(kExitLeave)) << c.name;
            EXPECT_GE(seconds, 240) << c.name;
            EXPECT_LE(seconds, 241 + 4) << c.name;  // the message's own pauses
        }
    }
}

}  // namespace
}  // namespace morvath
