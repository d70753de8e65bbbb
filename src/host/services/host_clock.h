// The host's clock: localtime_r, CLOCK_MONOTONIC and poll(2).
#pragma once
#include "pc/machine/clock.h"

namespace morvath {

class HostClock : public Clock {
public:
    std::tm localTime() override;
    int64_t monotonicMs() override;
    void waitForInput(std::vector<WaitFd>& fds, int timeoutMs) override;

private:
    static constexpr int kTrimAfterMs = 100;
    bool trimmed_ = false;
};

}  // namespace morvath
