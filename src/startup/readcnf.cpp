#include "core/output.h"
#include "core/wait.h"
#include "drivers/console.h"
#include "session/door.h"
#include "startup/access.h"
#include "startup/numbers.h"
#include "startup/readers.h"

namespace morvath {

namespace {
[[noreturn]] void cannotRead(Door& d, const Text& name) {
    DOOROUT(d, "\r\n\r\nCould Not Read " + name);
    WAIT(d, 5);
    d.pc.dos.endProgram(kExitNoConfig);
}
}  // namespace

void READCNF(Door& d, const Text& name) {
    DoorSession& s = d.s;
    s.localMode = 1;
    SETLOCAL(d, &s.localMode);

    // The lines, from the file the start read or through DOS; a file of fewer
    // lines reads the missing ones as empty.
    std::vector<Text> lines;
    size_t next = 0;
    Dos& dos = d.pc.dos;
    int f = 0;
    if (d.cfg.cnfFile) {
        if (!d.cfg.cnfFile->readable) cannotRead(d, name);
        lines = d.cfg.cnfFile->lines;
    } else {
        if (ACCESS(d, name) != 0) cannotRead(d, name);
        f = dos.freeFileNumber();
        if (!dos.openText(f, name)) cannotRead(d, name);  // vanished since the test
        d.cnfFile = f;
    }
    auto atEnd = [&] { return f ? dos.eof(f) : next >= lines.size(); };
    auto line = [&]() -> Text {
        if (f) return dos.readLine(f);
        return next < lines.size() ? lines[next++] : Text();
    };

    s.dropFilePath = line();
    s.bbsName = line();
    d.cfg.irqLine = 0;
    d.cfg.portBase = 0;
    if (!atEnd()) d.cfg.irqLine = leadingInt16(line());
    if (atEnd()) return;
    d.cfg.portBase = int16_t(leadingHex16(line()));
}

}  // namespace morvath
