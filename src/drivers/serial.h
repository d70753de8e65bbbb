// The door's serial port driver: an interrupt-driven receive ring and polled
// sends over an 8250-family UART, reached through port reads and writes.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "platform/machine/memory.h"
#include "platform/machine/uart.h"
#include "startup/session.h"

namespace morvath {

struct Door;

// The driver's state record.
struct ComState {
    static constexpr uint16_t kRingSize = 2400;

    uint16_t uartBase = 0;
    uint16_t regData = 0, regDivLow = 0, regDivHigh = 0, regIer = 0, regFcr = 0, regLcr = 0,
             regMcr = 0, regLsr = 0, regMsr = 0;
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

// The door is ending: from now on a stalled line holds a send for seconds, not minutes.
void beginClosingSends(Door& d);

int16_t COMOPEN(Door& d, int16_t port, uint16_t rate, int16_t irq, uint16_t base);
int16_t COMPARAM(Door& d, int16_t parity, int16_t dataBits);
void COMCLOSE(Door& d);
void COMPUTC(Door& d, int16_t byte);
void COMPUTS(Door& d, const Text& text);
int16_t COMGETC(Door& d);
int16_t COMEMPTY(Door& d);
// How many received bytes wait in the ring.
uint16_t receiveWaiting(const Door& d);
int16_t PEEKANY(Door& d);
void CARRCHK(Door& d);
int16_t COMDCD(Door& d);
void COMFLUSH(Door& d);
int16_t COMRING(Door& d);
void COMDTR(Door& d, int16_t on);
void COMRTS(Door& d, int16_t on);
int16_t COMPROBE(Door& d);
void COMISR(Door& d);

}  // namespace morvath
