#include "drivers/carrier.h"

#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

void CARRIER(Door& d) {
    d.pc.machine.takeHangupRequest();  // answered: the carrier test does not fire again
    COMCLOSE(d);
    LOSTCARR(d);
}

void LOSTCARR(Door& d) {
    d.endedBy = "lost carrier";
    setLocalMode(d, 1);
    DOOROUT(d, "\r\n\r\nLost Carrier!\r\n\r\n");
    d.pc.dos.endProgram(kExitCarrierLost);
}

}  // namespace morvath
