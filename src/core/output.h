// Door output: texts, counted line ends, colour for ANSI callers, erasing, clearing.
#pragma once
#include <cstdint>

#include "session/session.h"

namespace morvath {

struct Door;

// Colours of the door's own texts.
namespace colour {
inline const Text kAlarm = "\x1b[0;1;31m";   // bright red
inline const Text kNormal = "\x1b[0;1;33m";  // bright yellow
inline const Text kInput = "\x1b[0;1;37m";   // bright white
}  // namespace colour

void ANSIOUT(Door& d, const Text& text);
void DPRINT(Door& d, const Text& text, int16_t bell, int16_t newline);
void NEWLINE(Door& d, int16_t count);
void BACKSPC(Door& d, int16_t count);
void CLRSCR(Door& d);
Text TRIMEND(const Text& s);

}  // namespace morvath
