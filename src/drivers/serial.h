// The door's serial port driver: an interrupt-driven receive ring and polled
// sends over an 8250-family UART, reached through port reads and writes.
#pragma once
#include <cstdint>

#include "drivers/carrier.h"
#include "pc/machine/uart.h"
#include "session/door.h"
#include "session/session.h"

namespace morvath {

// The door is ending: from now on a stalled line holds a send for seconds, not minutes.
void beginClosingSends(Door& d);

int16_t COMOPEN(Door& d, int16_t port, uint16_t rate, int16_t irq, uint16_t base);
int16_t COMPARAM(Door& d, int16_t parity, int16_t dataBits);
void COMCLOSE(Door& d);
void COMPUTC(Door& d, int16_t byte);
// CARRCHK's test, giving the modem status it read. The one place that decides
// the carrier is lost, as the DOS program did: the line's DCD (a tty's, or an
// ended socket or pipe), which the UART also drops while the machine's hang-up
// request stands (the BBS's SIGHUP or SIGTERM, a shell's stop).
inline uint8_t carrierTest(Door& d) {
    uint8_t msr = d.pc.machine.inp(d.com.msr);
    if (!(msr & uart::kMsrDcd)) CARRIER(d);
    return msr;
}
// CTS up and THR empty at the first look (msr: the status just read), and
// nothing holding sends back: the usual case, a byte goes without a wait.
inline bool readyToSend(Door& d, uint8_t msr) {
    const ComState& c = d.com;
    return !c.outputDropped && !c.inSendWaitService && (msr & uart::kMsrCts) &&
           (d.pc.machine.inp(c.lsr) & uart::kLsrThrEmpty);
}
// The door's own word on the machine's byte path: its bytes go to the caller
// (the registered local flag 0), and nothing drops or holds its sends. Told
// again at every change of one of those. (A closed port has no route: COMCLOSE
// clears it.)
inline bool sendsTheUsualWay(const Door& d) {
    const ComState& c = d.com;
    return d.localFlag != nullptr && *d.localFlag == 0 && !c.outputDropped && !c.inSendWaitService;
}
inline void refreshBytePath(Door& d) { d.pc.machine.allowBytePath(sendsTheUsualWay(d)); }
// The checking build's proof that the machine's word is the door's state now.
void checkBytePathAllowed(const Door& d);
// COMPUTS after its carrier test, given the modem status that test read.
void sendAfterCarrierTest(Door& d, const Text& text, uint8_t msr);
// One byte, the usual case of the door's output: when the port is ready it goes
// here without a call (the carrier test, CTS and THR empty, and the byte written,
// when the three accesses go as they usually do: the route COMOPEN names); the
// rest goes on out of line.
void sendByteTheLongWay(Door& d, uint8_t b);
[[gnu::always_inline]] inline void sendByte(Door& d, uint8_t b) {
    const ComState& c = d.com;
    if (!c.outputDropped && !c.inSendWaitService && d.pc.machine.sendOnRoute(b)) return;
    sendByteTheLongWay(d, b);
}
inline void COMPUTS(Door& d, const Text& text) {
    if (text.size() == 1) return sendByte(d, uint8_t(text[0]));
    if (d.com.openCount == 0) return;
    sendAfterCarrierTest(d, text, carrierTest(d));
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
