// WAIT: a pause of whole seconds that keeps the machine serviced.
#pragma once
#include <cstdint>

namespace morvath {
struct Door;
// Pauses for whole seconds of the calendar clock, giving the time slice away meanwhile.
void WAIT(Door& d, int16_t seconds);
}  // namespace morvath
