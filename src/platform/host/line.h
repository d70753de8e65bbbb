// What is wired to a UART: the caller's line on the Linux side. The UART model
// pulls received bytes only while it has room, so nothing is ever dropped here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
};

struct LineOptions {
    // Where a listening line says that it waits for a caller (standard error when empty).
    std::function<void(const std::string&)> log;
    // Asked when a signal interrupts the wait for a caller: true gives the wait up.
    std::function<bool()> cancelled;
};

// Opens the line a machine setting names:
//   a device path ("/dev/ttyS0")  serial tty: raw, speed and format from the UART, DTR/RTS, DCD/CTS
//   "stdio"                       the caller on descriptors 0 and 1
//   "fd:N"                        an inherited, connected socket or tty, bytes as they are
//   "telnet-fd:N"                 an inherited socket with a telnet client on it
//   "connect:HOST:PORT"           a TCP connection to a waiting bridge, raw
//   "listen:HOST:PORT"            waits for one telnet caller (port 0: any free port)
// nullptr and a reason when it cannot.
std::unique_ptr<Line> openLine(const std::string& wiring, std::string* error,
                               const LineOptions& options = {});

}  // namespace morvath
