// GETTIME: seconds since 1970-01-01 00:00:00 from the DOS date and time texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "drivers/calendar_clock.h"
#include "support/test_door.h"

namespace morvath {
namespace {

struct Worked {
    const char* date;
    const char* time;
    int32_t seconds;
};

TEST(Clock, WorkedValues) {
    // The rows include pairs that pin the leap rule: 02-29-1996 to 03-01-1996 is 86400 seconds,
    // and so is 02-28-1997 to 03-01-1997, because 1997 has no 29 February. 2147483647 is the
    // largest value an int32_t holds.
    const Worked cases[] = {
        {"01-01-1980", "00:00:00", 315532800},  {"03-01-2000", "00:00:00", 951868800},
        {"12-31-1990", "23:59:59", 662687999},  {"01-01-1991", "00:00:00", 662688000},
        {"01-19-2038", "03:14:07", 2147483647}, {"02-29-1996", "00:00:00", 825552000},
        {"03-01-1996", "00:00:00", 825638400},  {"02-28-1997", "00:00:00", 857088000},
        {"03-01-1997", "00:00:00", 857174400},  {"12-31-1980", "23:59:59", 347155199},
    };
    for (const Worked& c : cases)
        EXPECT_EQ(secondsFromTexts(c.date, c.time), c.seconds) << c.date << " " << c.time;
}

using test::civil;

// Undoes the offsets of std::tm and pads with zeros, giving the MM-DD-YYYY form used in the worked
// cases.
std::string dateOf(const std::tm& t) {
    char b[40];
    std::snprintf(b, sizeof b, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return b;
}
std::string timeOf(const std::tm& t) {
    char b[40];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return b;
}

// Every day from 1980 to 2038, at its first and its last second, against the C library.
TEST(Clock, EveryDayMatchesTheCivilCalendar) {
    std::tm first = civil(1980, 1, 1);
    // timegm reads the fields as UTC, so the machine's time zone cannot shift the expected values.
    time_t start = timegm(&first);
    // The bound keeps day + 86399 within int32_t. The last day tested is 18 January 2038, which
    // starts at 2147385600; the last second of the 19th would no longer fit.
    for (time_t day = start; day < 2147483647 - 86400; day += 86400) {
        for (time_t at : {day, day + 86399}) {
            std::tm t{};
            gmtime_r(&at, &t);
            ASSERT_EQ(secondsFromTexts(dateOf(t), timeOf(t)), int32_t(at)) << dateOf(t) << " " << timeOf(t);
        }
    }
}

TEST(Clock, ConsecutiveSecondsAcrossBoundaries) {
    const std::tm lasts[] = {
        civil(1999, 12, 31, 23, 59, 59),  // year
        civil(1996, 2, 28, 23, 59, 59),   // into a leap day
        civil(1996, 2, 29, 23, 59, 59),   // out of a leap day
        civil(1997, 2, 28, 23, 59, 59),   // February of a common year
        civil(2000, 2, 29, 23, 59, 59),   // 2000 counts as a leap year
        civil(2001, 1, 31, 23, 59, 59),   // January into February
        civil(2001, 4, 30, 23, 59, 59),   // a 30-day month
        civil(2001, 6, 15, 13, 59, 59),   // an hour
        civil(2001, 6, 15, 13, 42, 59),   // a minute
    };
    // Each entry is copied because timegm takes a non-const pointer and may normalise the fields.
    for (std::tm t : lasts) {
        time_t at = timegm(&t);
        std::tm next{};
        time_t after = at + 1;
        gmtime_r(&after, &next);
        // Only the step between two neighbouring seconds is checked, so a wrong carry shows up by
        // itself: 02-28-1996 23:59:59 must be followed by 02-29-1996 00:00:00, one second later.
        EXPECT_EQ(secondsFromTexts(dateOf(next), timeOf(next)) - secondsFromTexts(dateOf(t), timeOf(t)), 1)
            << dateOf(t) << " " << timeOf(t) << " -> " << dateOf(next) << " " << timeOf(next);
    }
}

TEST(Clock, GetTimeReadsThePcClockOnceThenCountsSteadySeconds) {
    test::TestDoor t;
    t.clock.set(civil(1990, 12, 31, 23, 59, 59));
    EXPECT_EQ(GETTIME(*t.door), 662687999);
    t.clock.advanceSeconds(1);
    EXPECT_EQ(GETTIME(*t.door), 662688000);
    EXPECT_EQ(t.pc->dos.dateText(), "01-01-1991");
    t.clock.advanceMs(999);
    EXPECT_EQ(GETTIME(*t.door), 662688000);  // whole seconds
    // The wall clock stepped (a time sync, a zone change): no time passed.
    t.clock.set(civil(2038, 1, 19, 3, 14, 7));
    EXPECT_EQ(GETTIME(*t.door), 662688000);
    EXPECT_EQ(t.pc->dos.dateText(), "01-19-2038") << "the PC's date is the wall clock's";
    t.clock.set(civil(1990, 6, 1));
    t.clock.advanceMs(1);
    EXPECT_EQ(GETTIME(*t.door), 662688001);

    test::TestDoor late;  // a first reading at the 32-bit count's end
    late.clock.set(civil(2038, 1, 19, 3, 14, 7));
    EXPECT_EQ(GETTIME(*late.door), 2147483647);
    late.clock.advanceSeconds(1);
    EXPECT_EQ(GETTIME(*late.door), int32_t(0x80000000u)) << "the count runs on past the wrap";
}

}  // namespace
}  // namespace morvath
