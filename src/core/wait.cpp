#include "core/wait.h"

#include "drivers/calendar_clock.h"
#include "session/door.h"

namespace morvath {

void WAIT(Door& d, int16_t seconds) {
    int32_t start = GETTIME(d);
    while (GETTIME(d) - start < seconds) {
        Regs r;
        r.ax = 0x1680;  // nothing to do until the clock moves on
        d.pc.machine.intr(0x2F, r);
    }
}

}  // namespace morvath
