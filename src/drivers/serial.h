// The door's serial port driver: an interrupt-driven receive ring and polled
// sends over an 8250-family UART, reached through port reads and writes.
#pragma once
#include <cstdint>

#include "platform/machine/uart.h"
#include "session/session.h"

namespace morvath {

struct Door;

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
