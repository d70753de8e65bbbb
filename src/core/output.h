// Door output: texts, counted line ends, colour for ANSI callers, erasing, clearing.
#pragma once
#include <cstdint>

#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"
#include "session/session.h"

namespace morvath {

// Colours of the door's own texts.
namespace colour {
inline const Text kAlarm = "\x1b[0;1;31m";   // bright red
inline const Text kNormal = "\x1b[0;1;33m";  // bright yellow
inline const Text kInput = "\x1b[0;1;37m";   // bright white
}  // namespace colour

void ANSIOUT(Door& d, const Text& text);
void NEWLINE(Door& d, int16_t count);
// In line: a caller's constant flags fold away (the bulletin calls it per byte).
inline void DPRINT(Door& d, const Text& text, int16_t bell, int16_t newline) {
    DOOROUT(d, text);
    if (newline == 1) NEWLINE(d, 1);
    if (bell == 1 && d.s.localMode == 0) COMPUTC(d, 7);
}
// DPRINT of a one-byte text, the bulletin's way.
inline void DPRINT(Door& d, uint8_t b, int16_t bell, int16_t newline) {
    DOOROUT(d, b);
    if (newline == 1) NEWLINE(d, 1);
    if (bell == 1 && d.s.localMode == 0) COMPUTC(d, 7);
}
void BACKSPC(Door& d, int16_t count);
void CLRSCR(Door& d);
Text TRIMEND(const Text& s);

}  // namespace morvath
