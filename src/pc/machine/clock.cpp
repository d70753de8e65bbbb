#include "pc/machine/clock.h"


namespace morvath {

static std::tm defaultStart() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 22;
    t.tm_hour = 12;
    return t;
}

FakeClock::FakeClock() : FakeClock(defaultStart()) {}

FakeClock::FakeClock(std::tm start) { set(start); }

void FakeClock::set(std::tm t) {
    // The fake clock's "local" time is kept as UTC so no zone ever shifts it.
    base_ = timegm(&t) - time_t(ms_ / 1000);
}

std::tm FakeClock::localTime() {
    time_t now = base_ + time_t(ms_ / 1000);
    std::tm t{};
    gmtime_r(&now, &t);
    return t;
}

void FakeClock::waitForInput(std::vector<WaitFd>& fds, int timeoutMs) {
    for (auto& p : fds) p.revents = 0;
    ms_ += timeoutMs;
    ++waits_;
    if (onWait) onWait();
}

}  // namespace morvath
