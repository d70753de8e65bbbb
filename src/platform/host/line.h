// What is wired to a UART: the caller's line on the Linux side. The UART model
// pulls received bytes only while it has room, so nothing is ever dropped here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace morvath {

class Line {
public:
    virtual ~Line() = default;
    // Up to n received bytes, without blocking; 0 when none waits.
    virtual size_t read(uint8_t* buf, size_t n) = 0;
    // Bytes to send; returns how many were taken (0 while the line cannot take more).
    virtual size_t write(const uint8_t* buf, size_t n) = 0;
    // Pushes taken bytes out as far as the line allows now, without blocking.
    virtual void flush() = 0;
    // Bytes taken but not yet handed to the host.
    virtual size_t pending() const = 0;
    virtual bool carrier() = 0;               // DCD: false once the caller has gone
    virtual bool clearToSend() { return true; }
    virtual bool ringing() { return false; }
    virtual void setModemControl(bool dtr, bool rts) {}
    virtual void setFormat(uint32_t bitsPerSecond, int dataBits, bool parityEven, bool parityOn) {}
    virtual int readFd() const { return -1; }   // for the idle wait; -1 when none
    virtual int writeFd() const { return -1; }  // for the idle wait while output is pending
    // Hands the line back: flushes what it can, restores inherited settings, keeps the call up.
    virtual void release() = 0;
};

// Opens the line a machine setting names ("/dev/ttyS0", "stdio", "fd:N",
// "telnet-fd:N", "connect:HOST:PORT", "listen:HOST:PORT"). nullptr and a reason when it cannot.
std::unique_ptr<Line> openLine(const std::string& spec, std::string* error);

}  // namespace morvath
