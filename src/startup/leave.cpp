/*
 * Each ending prints its message before endProgram, which takes a different exit code for each;
 * CARRIER closes the port first and passes on to LOSTCARR, which marks the session local because
 * the line is gone.
 */
#include "startup/leave.h"

#include "core/output.h"
#include "core/wait.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "startup/door.h"

namespace morvath {

void LEAVE(Door& d) {
    beginClosingSends(d);
    ANSIOUT(d, "\x1b[0;1;33m");
    DOOROUT(d, "\r\n\r\nReturning to " + d.s.bbsName + ".\r\n");
    WAIT(d, 1);
    if (d.s.localMode == 0) COMCLOSE(d);
    d.pc.dos.closeAll();
    SETCUR(d, 0x0000);
    d.pc.dos.endProgram(kExitLeave);
}

void CARRIER(Door& d) {
    d.pc.machine.takeHangupRequest();  // answered: the carrier test does not fire again
    COMCLOSE(d);
    LOSTCARR(d);
}

void LOSTCARR(Door& d) {
    d.s.localMode = 1;
    DOOROUT(d, "\r\n\r\nLost Carrier!\r\n\r\n");
    d.pc.dos.endProgram(kExitCarrierLost);
}

}  // namespace morvath
