// The machine's sense of time: the PC's local wall clock, a monotonic tick for
// pacing, and the one place where the machine blocks while it has nothing to do.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

namespace morvath {

// A descriptor the machine waits on for a device: the host's own number, the
// events wanted and those found. The event bits have poll(2)'s values, so the
// host's wait hands the records to poll as they stand.
struct WaitFd {
    int fd = -1;
    short events = 0;
    short revents = 0;
};
namespace wait {
constexpr short kIn = 0x001, kOut = 0x004, kErr = 0x008, kHup = 0x010, kNval = 0x020;
}  // namespace wait

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::tm localTime() = 0;  // broken-down local wall-clock time
    virtual int64_t monotonicMs() = 0;
    // Blocks until one of fds is readable (revents filled in) or timeoutMs passes.
    virtual void waitForInput(std::vector<WaitFd>& fds, int timeoutMs) = 0;
};

// A clock for tests: time moves only when told to, or by the length of each wait.
// onWait runs at every wait, after time has moved, so a test can play its script there.
class FakeClock : public Clock {
public:
    explicit FakeClock(std::tm start);
    FakeClock();  // 2026-12-22 12:00:00

    std::tm localTime() override;
    int64_t monotonicMs() override { return ms_; }
    void waitForInput(std::vector<WaitFd>& fds, int timeoutMs) override;

    void advanceMs(int64_t ms) { ms_ += ms; }
    void advanceSeconds(int64_t s) { ms_ += s * 1000; }
    void set(std::tm t);
    int64_t waits() const { return waits_; }

    std::function<void()> onWait;

private:
    time_t base_ = 0;  // wall-clock seconds at ms_ == 0, as timegm of the start
    int64_t ms_ = 0;
    int64_t waits_ = 0;
};

}  // namespace morvath
