// Opening the caller's line on the Linux side, as a machine setting names it.
// The line interface itself (what the UART model drives) is pc/machine's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pc/machine/serial_line.h"

namespace morvath {

struct LineOptions {
    // Where a listening line says that it waits for a caller (standard error when empty).
    std::function<void(const std::string&)> log;
    // Asked when a signal interrupts the wait for a caller: true gives the wait up.
    std::function<bool()> cancelled;
    // The caller's terminal speaks UTF-8: CP437 glyphs go out as UTF-8, and
    // typed UTF-8 comes in as CP437 where the glyph is there.
    bool utf8 = false;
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
