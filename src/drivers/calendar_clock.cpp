#include "drivers/calendar_clock.h"

#include "session/door.h"

namespace morvath {

namespace {
// Days of a non-leap year before the first of each month, minus 1 (index 1-12).
constexpr int32_t kDaysBefore[13] = {0, -1, 30, 58, 89, 119, 150, 180, 211, 242, 272, 303, 333};

int32_t digits(const std::string& s, size_t from, size_t count) {
    int32_t v = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i] - '0');
    }
    return v;
}
}  // namespace

void DAYTABLE() {}  // the table is constant data, in place from program start

int32_t secondsFromTexts(const std::string& date, const std::string& time) {
    int32_t hour = digits(time, 0, 2), minute = digits(time, 3, 2), second = digits(time, 6, 2);
    int32_t month = digits(date, 0, 2), day = digits(date, 3, 2), year = digits(date, 6, 4);
    if (month < 1 || month > 12) month = 1;
    int32_t y = year - 1980;
    int32_t leapDays = (y + 3) / 4;
    int32_t dayOfYear = kDaysBefore[month] + day;
    if (y % 4 == 0 && month > 2) dayOfYear += 1;
    int64_t days = 365LL * y + leapDays + dayOfYear;
    int64_t total = 86400LL * days + 3600LL * hour + 60LL * minute + second + 315532800LL;
    return int32_t(uint32_t(uint64_t(total)));  // past 2038 the count wraps; only differences matter
}

namespace {
// The local wall clock's count now, from the DOS date and time texts.
int32_t wallSeconds(Door& d) {
    // Date and time from the same instant: read the time around the date and
    // take the date again if midnight passed in between.
    std::string t1 = d.pc.dos.timeText();
    std::string date = d.pc.dos.dateText();
    std::string t2 = d.pc.dos.timeText();
    if (t2 < t1) date = d.pc.dos.dateText();
    return secondsFromTexts(date, t2);
}
}  // namespace

int32_t GETTIME(Door& d) {
    // Every reading is compared with another by subtraction only, so the count
    // starts at the wall clock and runs on the steady one: whole seconds since
    // the first reading.
    int64_t ms = d.pc.machine.clock().monotonicMs();
    TimeState& t = d.time;
    if (!t.countArmed) {
        t.countBase = wallSeconds(d);
        t.countBaseMs = ms;
        t.countArmed = 1;
    }
    int64_t elapsed = ms >= t.countBaseMs ? (ms - t.countBaseMs) / 1000 : 0;
    return int32_t(uint32_t(uint32_t(t.countBase) + uint64_t(elapsed)));
}

}  // namespace morvath
