// The host types the door relies on are as wide on every architecture it is
// built for: a 32-bit Pi (armhf) gets 64-bit offsets, inode numbers and times,
// so a large filesystem's entries can be read and the clocks pass 2038.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace morvath {
namespace {

static_assert(sizeof(off_t) == 8, "64-bit file offsets");
static_assert(sizeof(ino_t) == 8, "64-bit inode numbers");
static_assert(sizeof(time_t) == 8, "64-bit times");

TEST(Sizes, AfterTwentyThirtyEightTheCalendarGoesOn) {
    std::time_t t = std::time_t(int64_t(1) << 32);  // 2106-02-07 06:28:16 UTC
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, 2106);
    EXPECT_EQ(tm.tm_mon + 1, 2);
    EXPECT_EQ(tm.tm_mday, 7);
}

}  // namespace
}  // namespace morvath
