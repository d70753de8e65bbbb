#include "console/status.h"

#include <string>

#include "drivers/console.h"
#include "session/door.h"

namespace morvath {

namespace {

// Right-aligned in at least width characters.
Text rightAligned(const Text& v, size_t width) {
    if (v.size() >= width) return v;
    return Text(width - v.size(), ' ') + v;
}

// Left-aligned in width; a longer value is cut.
Text leftAligned(const Text& v, size_t width) {
    if (v.size() >= width) return v.substr(0, width);
    return v + Text(width - v.size(), ' ');
}

Text plain(int64_t n) { return std::to_string(n < 0 ? -n : n); }
Text signedNumber(int64_t n) { return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n); }

// A row never passes column 79.
Text row(const Text& t) { return t.size() > 80 ? t.substr(0, 80) : t; }

}  // namespace

Text callerLine(const DoorSession& s) {
    // A node or rate wider than its field pushes the name along and the name gives the
    // room back, so the start time stays at column 67 and the clock at column 74.
    Text rate = s.localMode != 0 ? Text("Local") : plain(s.baudRate);
    Text left = rightAligned(plain(s.nodeNumber), 2) + " (" + rightAligned(rate, 5) + ") " +
                s.userName;
    return leftAligned(left, 41) + Text(26, ' ') + s.startClock + "  " + s.nowClock;
}

void STATUS(Door& d, int16_t mode) {
    DoorSession& s = d.s;
    s.nowClock = d.pc.dos.timeText().substr(0, 5);
    uint16_t saved = GETCUR(d);
    if (mode == 0 || mode == 2 || mode == 4 || (mode == 1 && s.statusUserShown == 0)) {
        Regs r;
        r.ax = 0x0600;
        r.bx = 0x7000;
        r.cx = 0x1700;
        r.dx = 0x184F;
        d.pc.machine.intr(0x10, r);
    }
    SETCUR(d, kStatusRow1);
    if (mode == 0 || mode == 1) {
        VIDWRITE(d, row(callerLine(s)));
        SETCUR(d, kStatusRow2);
        VIDWRITE(d, row(" " + s.lastCallDate + "  TO =" + signedNumber(s.timesOn) + "    Level =" +
                        signedNumber(s.securityLevel) + "    U =" + signedNumber(s.uploads) +
                        "    D =" + signedNumber(s.downloads) + "      [End]=Keys"));
        s.statusUserShown = 1;
    } else if (mode == 2) {
        VIDWRITE(d, "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat");
        SETCUR(d, kStatusRow2);
        VIDWRITE(d, "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time");
        s.statusUserShown = 0;
    } else if (mode == 4) {
        VIDWRITE(d, row(" " + leftAligned(s.userCity, 29) + "   Home : " + s.homePhone +
                        "   Bus : " + s.businessPhone));
        SETCUR(d, kStatusRow2);
        VIDWRITE(d, row(" Pwrd : " + leftAligned(Text(s.userPassword.size(), '*'), 12) +
                        "     Subscription : " + s.subscriptionDate + "       Page :" +
                        signedNumber(s.pageLength)));
        s.statusUserShown = 0;
    }
    SETCUR(d, saved);
}

}  // namespace morvath
