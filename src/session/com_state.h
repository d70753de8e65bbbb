// The serial driver's state record, kept with the session's other records so
// that every layer above the driver can hold it without reaching up.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "pc/machine/machine.h"
#include "pc/machine/memory.h"

namespace morvath {

// The driver's state record.
struct ComState {
    static constexpr uint16_t kRingSize = 2400;

    uint16_t uartBase = 0;
    uint16_t regData = 0, regDivLow = 0, regDivHigh = 0, regIer = 0, regFcr = 0, regLcr = 0,
             regMcr = 0, regLsr = 0, regMsr = 0;
    // The registers a send and the handler use per byte, looked up once the
    // port opens (null before: only routines of an open port use them).
    Machine::PortRef data = nullptr, lsr = nullptr, msr = nullptr;
    uint16_t picUnmask = 0;
    uint16_t picMask = 0;
    uint16_t irqVector = 0;
    uint16_t lineRate = 0;
    int16_t portNumber = 0;
    uint16_t irqNumber = 0;
    uint16_t baseArgument = 0;
    uint8_t openCount = 0;
    volatile uint16_t ringOut = 0;
    volatile uint16_t ringIn = 0;
    uint16_t ringEnd = 0;
    uint16_t ringStart = 0;
    std::array<uint8_t, kRingSize> ring{};
    FarPtr oldVector;
    FarPtr isrAddress;       // where COMISR is installed in the door's code segment
    bool receivePaused = false;  // the handler stopped the receive interrupt: the ring was full

    // Limits of a send that waits for the line. A line that takes no byte for
    // kStallLimitMs has lost its caller; once the door is ending, one that takes
    // none for kClosingStallMs has its remaining output dropped.
    static constexpr int64_t kStallLimitMs = 240000;
    static constexpr int64_t kClosingStallMs = 3000;
    static constexpr int64_t kServiceIntervalMs = 1000;
    // Run about once a second while a send waits (the time and inactivity limits,
    // the sysop's keys); never from inside itself.
    std::function<void()> whileSendWaits;
    bool inSendWaitService = false;
    bool serviceOutputDropped = false;  // the service's own output met the stalled line
    bool closing = false;        // the door is ending: its last words wait briefly
    bool outputDropped = false;  // a stalled line while closing: nothing more is sent
};

}  // namespace morvath
