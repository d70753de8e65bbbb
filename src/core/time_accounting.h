// Time accounting: minutes left, the warning and the expiry, time credited
// back, the status-area clock.
#pragma once
#include <cstdint>

#include "core/wait.h"

namespace morvath {

struct Door;

void TIMELEFT(Door& d);
void CLOCKUPD(Door& d);
void TIMCRED(Door& d, int16_t mode);

}  // namespace morvath
