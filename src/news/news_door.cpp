#include "news/news_door.h"

#include "core/leave.h"
#include "core/output.h"
#include "core/paging.h"
#include "drivers/serial.h"
#include "session/door.h"
#include "startup/initdoor.h"
#include "startup/readers.h"
#include "viewer/showfile.h"

namespace morvath {

namespace {
const Text kWhite = "\x1b[0;1;37m";
const Text kBlue = "\x1b[0;1;34m";
}  // namespace

void sendBulletin(Door& d) {
    // A missing bulletin sends nothing and the flow goes on.
    Dos& dos = d.pc.dos;
    d.bulletinFile = dos.freeFileNumber();
    const char* name = d.s.ansiGraphics == 1 ? "MORVATH.ANS" : "MORVATH.ASC";
    if (!dos.openText(d.bulletinFile, name)) {
        d.notes.push_back(Text("no bulletin: ") + name + " cannot be read");
        return;
    }
    // Until the file's end (its first Ctrl-Z), each byte as a one-character
    // text; the file is read a block at a time.
    uint8_t block[4096];
    for (size_t n; (n = dos.readBlock(d.bulletinFile, block, sizeof block)) > 0;)
        for (size_t i = 0; i < n; ++i) DPRINT(d, block[i], 0, 0);
}

void newsDoorMain(Door& d) {
    DoorSession& s = d.s;
    READCNF(d, "MORVATH.CNF");
    INITDOOR(d);
    d.pc.dos.close(d.cnfFile);
    CLRSCR(d);

    nowAt(d, "bulletin");
    sendBulletin(d);
    NEWLINE(d, 1);
    ANYKEY(d);
    CLRSCR(d);
    nowAt(d, "news");
    SHOWFILE(d, "MORVATH.TXT");
    nowAt(d, "leaving");
    ANYKEY(d);
    DPRINT(d, kWhite + "Returning to " + kBlue + s.bbsName + " " + kWhite + s.firstName + ".", 0, 1);
    DPRINT(d, kWhite + "If this door is used for anything other than the MORVATH,", 0, 1);
    DPRINT(d, kWhite + s.sysopName + " is using this door " + kBlue + "ILLEGALLY!!!", 0, 1);
    d.endedBy = "goodbye";
    LEAVE(d);
}

int runNewsDoor(Door& d) {
    try {
        newsDoorMain(d);
    } catch (const ProgramEnd& end) {
        // However the program ended (a hang-up found inside the receive handler
        // too), the port's interrupt and vector go back as COMCLOSE gives them.
        COMCLOSE(d);
        d.pc.dos.closeAll();
        return end.status;
    }
}

}  // namespace morvath
