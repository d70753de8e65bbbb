#include "core/output.h"
#include "core/wait.h"
#include "drivers/console.h"
#include "startup/access.h"
#include "startup/door.h"
#include "startup/numbers.h"
#include "startup/readers.h"

namespace morvath {

void READCNF(Door& d, const Text& name) {
    DoorSession& s = d.s;
    s.localMode = 1;
    SETLOCAL(d, &s.localMode);

    if (ACCESS(d, name) != 0) {
        DOOROUT(d, "\r\n\r\nCould Not Read " + name);
        WAIT(d, 5);
        d.pc.dos.endProgram(kExitNoConfig);
    }
    Dos& dos = d.pc.dos;
    int f = dos.freeFileNumber();
    if (!dos.openText(f, name)) {  // vanished since the test: the same message
        DOOROUT(d, "\r\n\r\nCould Not Read " + name);
        WAIT(d, 5);
        dos.endProgram(kExitNoConfig);
    }
    d.cnfFile = f;

    // A file of fewer lines reads the missing ones as empty.
    s.dropFilePath = dos.readLine(f);
    s.bbsName = dos.readLine(f);
    d.cfg.irqLine = 0;
    d.cfg.portBase = 0;
    if (!dos.eof(f)) d.cfg.irqLine = leadingInt16(dos.readLine(f));
    if (dos.eof(f)) return;
    d.cfg.portBase = int16_t(leadingHex16(dos.readLine(f)));
}

}  // namespace morvath
