/*
 * Sends the goodbye and waits before closing a remote caller's port, so the text can still go out,
 * then ends the program.
 */
#include "core/leave.h"

#include "core/output.h"
#include "core/wait.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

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

}  // namespace morvath
