/*
 * Sets a session's fixed texts, counters and clocks, then lets READDOOR fill the caller's fields.
 * That order matters: localMode, comPort and portRate decide whether a serial port is opened and
 * how. An unreadable drop file or a port that will not start ends the program, each with its own
 * exit code.
 */
#include "startup/initdoor.h"

#include <algorithm>

#include "console/status.h"
#include "core/keys.h"
#include "core/output.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"
#include "startup/readers.h"

namespace morvath {

namespace {
// Both calls arrive with no port open, the second having closed it first, so local mode is set
// before the message is printed.
[[noreturn]] void portFailed(Door& d) {
    setLocalMode(d, 1);
    DOOROUT(d, "\r\n\r\nCould Not Initialize Communications Port\r\n");
    d.pc.dos.endProgram(kExitNoPort);
}
}  // namespace

void INITDOOR(Door& d) {
    DoorSession& s = d.s;
    DAYTABLE();
    s.crlf = "\r\n";
    s.msgTimeUp = s.crlf + s.crlf + "Your Time Has Expired!" + s.crlf;
    s.msgTimeWarn = s.crlf + "You Have Less Than 5 Minutes Left!" + s.crlf + s.crlf;
    s.clearScreenSeq = "\x1b[2J";
    s.lineCount = 0;
    s.warnState = 0;
    s.keepCase = 0;
    CLRALL(d);
    DOOROUT(d, colour::kNormal);
    CURSOR(d, 1);
    int32_t now = GETTIME(d);
    s.lastTimeCheck = now;
    s.sessionStart = now;
    s.startClock = d.pc.dos.timeText().substr(0, 5);

    if (READDOOR(d) != 0) {
        DOOROUT(d, "\r\n\r\nCould Not Read DOOR.SYS\r\n");
        d.pc.dos.endProgram(kExitNoDropFile);
    }

    if (s.localMode == 0) {
        // Ports 1 and 2 drop the configured interrupt line and base address; higher ports keep
        // them.
        if (s.comPort < 3) {
            d.cfg.irqLine = 0;
            d.cfg.portBase = 0;
        }
        // The driver takes a 16-bit rate: a faster rate saturates (divisor 1)
        // instead of arriving as its low 16 bits.
        uint16_t rate = uint16_t(std::clamp<int32_t>(s.portRate, 0, 65535));
        // Ports count from 1 in the session and from 0 here, so COM1 is passed as 0.
        if (COMOPEN(d, int16_t(s.comPort - 1), rate, d.cfg.irqLine, uint16_t(d.cfg.portBase)) != 0)
            portFailed(d);
        if (COMPARAM(d, 0, 8) != 0) {
            COMCLOSE(d);
            portFailed(d);
        }
        d.com.whileSendWaits = [&d] { serveWhileSending(d); };
    }
    STATUS(d, status_page::kCaller);
    NOBREAK(d);
    CLRSCR(d);
}

}  // namespace morvath
