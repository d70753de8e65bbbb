// The door's serial port driver: an interrupt-driven receive ring and polled
// sends over an 8250-family UART, reached through port reads and writes.
#pragma once
#include <cstdint>

#include "drivers/carrier.h"
#include "platform/machine/uart.h"
#include "session/door.h"
#include "session/session.h"

namespace morvath {

// The door is ending: from now on a stalled line holds a send for seconds, not minutes.
void beginClosingSends(Door& d);

int16_t COMOPEN(Door& d, int16_t port, uint16_t rate, int16_t irq, uint16_t base);
int16_t COMPARAM(Door& d, int16_t parity, int16_t dataBits);
void COMCLOSE(Door& d);
void COMPUTC(Door& d, int16_t byte);
// COMPUTS after its carrier test, given the modem status that test read.
void sendAfterCarrierTest(Door& d, const Text& text, uint8_t msr);
// A lone byte with CTS up and the transmitter free, the usual case of the
// door's output, is sent here without a call; the rest goes on out of line.
inline void COMPUTS(Door& d, const Text& text) {
    ComState& c = d.com;
    if (c.openCount == 0) return;
    Machine& m = d.pc.machine;
    uint8_t msr = m.inp(c.msr);
    if (!(msr & uart::kMsrDcd) || m.hangupRequested()) CARRIER(d);
    if (text.size() == 1 && !c.outputDropped && !c.inSendWaitService && (msr & uart::kMsrCts) &&
        (m.inp(c.lsr) & uart::kLsrThrEmpty)) {
        m.outp(c.data, uint8_t(text[0]));
        return;
    }
    sendAfterCarrierTest(d, text, msr);
}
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
