#include "host/services/host_clock.h"

#include <malloc.h>
#include <poll.h>

#include <cstddef>
#include <ctime>

namespace morvath {

// The machine's wait records are poll's, field for field and bit for bit.
static_assert(sizeof(WaitFd) == sizeof(pollfd) && offsetof(WaitFd, fd) == offsetof(pollfd, fd) &&
              offsetof(WaitFd, events) == offsetof(pollfd, events) &&
              offsetof(WaitFd, revents) == offsetof(pollfd, revents));
static_assert(wait::kIn == POLLIN && wait::kOut == POLLOUT && wait::kErr == POLLERR && wait::kHup == POLLHUP &&
              wait::kNval == POLLNVAL);

std::tm HostClock::localTime() {
    time_t now = time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

int64_t HostClock::monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void HostClock::waitForInput(std::vector<WaitFd>& fds, int timeoutMs) {
    for (auto& p : fds) p.revents = 0;
    // a signal ends the wait early; the caller looks again
    int found = poll(reinterpret_cast<pollfd*>(fds.data()), fds.size(), timeoutMs);
    // The first wait that ends with nothing after something happened: what the
    // busy spell allocated and freed goes back to the system, so a door sitting
    // at a prompt keeps only what it uses.
    if (found > 0) {
        trimmed_ = false;
    } else if (found == 0 && !trimmed_ && timeoutMs >= kTrimAfterMs) {
        malloc_trim(0);
        trimmed_ = true;
    }
}

}  // namespace morvath
