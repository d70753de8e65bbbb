// Key input: the one place keys are taken, the sysop's hot keys, the inactivity limit.
#pragma once
#include <cstdint>

namespace morvath {

struct Door;

constexpr int16_t kStatusDrawn = -2;  // GETKEY drew a status page

int16_t GETKEY(Door& d);
// While a send waits for a stalled line: the clock, the time and inactivity
// limits, and the sysop's hot keys.
void serveWhileSending(Door& d);
void IDLECHK(Door& d);

}  // namespace morvath
