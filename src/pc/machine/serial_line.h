// What is wired to a UART: the caller's line, as the UART model drives it. The
// host implements it (host/lines); the UART pulls received bytes only while it
// has room, so nothing is ever dropped here.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvath {

// The character format the UART's divisor and line control ask for.
struct LineFormat {
    uint32_t bitsPerSecond = 0;  // 0: the divisor was never set; keep the speed the line has
    int dataBits = 8;
    char parity = 'N';  // N, E, O, M (mark), S (space)
    int stopBits = 1;
    bool operator==(const LineFormat&) const = default;
};

struct ModemStatus {
    bool carrier = true;
    bool clearToSend = true;
    bool dataSetReady = true;
    bool ringing = false;
};

class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void lineStatusChanged() = 0;
};

class Line {
public:
    virtual ~Line() = default;
    // Up to n received bytes, without blocking; 0 when none waits.
    virtual size_t read(uint8_t* buf, size_t n) = 0;
    // Bytes to send; returns how many were taken (0 while the line cannot take more).
    // Once the carrier is gone every byte is taken and dropped.
    virtual size_t write(const uint8_t* buf, size_t n) = 0;
    // Pushes taken bytes out as far as the line allows now, without blocking.
    virtual void flush() = 0;
    // Bytes taken but not yet handed to the host.
    virtual size_t pending() const = 0;
    virtual bool carrier() = 0;  // DCD: false once the caller has gone
    // All four modem status lines at once (one look at a tty's lines).
    virtual ModemStatus modemStatus() {
        bool dcd = carrier();
        return {dcd, true, dcd, false};
    }
    virtual void setModemControl(bool dtr, bool rts) {}
    virtual void setFormat(const LineFormat& format) {}
    virtual int readFd() const { return -1; }   // for the idle wait; -1 when none
    virtual int writeFd() const { return -1; }  // for the idle wait while output is pending
    // Hands the line back: sends what it still holds (for a few seconds at most),
    // restores inherited settings and keeps the call up. Called once; later calls do nothing.
    virtual void release() = 0;

    // One byte to send, as write(&b, 1): a store while the line keeps a window
    // open in its buffer (and b is below the bytes it must look at itself).
    size_t put(uint8_t b) { return take(b) ? 1 : write(&b, 1); }
    // The store alone: false when the window is closed or b is not for it.
    bool take(uint8_t b) {
        if (wouldTake(b)) {
            *window_++ = b;
            return true;
        }
        return false;
    }
    bool wouldTake(uint8_t b) const { return window_ < windowEnd_ && b < windowBelow_; }
    // As many of the n bytes as take() would take one by one, stored at once.
    size_t takeMany(const uint8_t* bytes, size_t n) {
        size_t k = std::min(n, size_t(windowEnd_ - window_));
        if (windowBelow_ < 256)
            for (size_t i = 0; i < k; ++i)
                if (bytes[i] >= windowBelow_) k = i;
        std::memcpy(window_, bytes, k);
        window_ += k;
        return k;
    }
    // Where the window stores its next byte (the checking build compares what a
    // write stored there).
    const uint8_t* windowPosition() const { return window_; }
    // modemStatus(), without asking when the line says its status stands still.
    ModemStatus status() { return statusSteady_ ? steadyStatus_ : modemStatus(); }
    bool statusSteady() const { return statusSteady_; }

    // Who is told at once when the line's status changes by its own doing (it
    // found the far end gone), as a device model's backend tells its device.
    void setListener(LineListener* listener) { listener_ = listener; }

protected:
    // The line found its status changed (steadyStatus_ already says how).
    void statusChanged() {
        if (listener_) listener_->lineStatusChanged();
    }
    // The window: bytes stored from window_ on are taken; the line counts them
    // as its own (in pending() too) and closes it when it can take no more.
    uint8_t* window_ = nullptr;
    uint8_t* windowEnd_ = nullptr;
    int windowBelow_ = 256;
    // A line without modem lines of its own changes status only by its own
    // doing (a hang-up it found): it keeps steadyStatus_ up to date then.
    bool statusSteady_ = false;
    ModemStatus steadyStatus_;

private:
    LineListener* listener_ = nullptr;
};

}  // namespace morvath
