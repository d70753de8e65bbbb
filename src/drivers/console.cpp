#include "drivers/console.h"

#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

namespace {

constexpr uint16_t kZeroFlag = 0x0040;

void video(Door& d, Regs& r) { d.pc.machine.intr(0x10, r); }

// The cursor's row as the BIOS keeps it in its data area (what interrupt 10h
// function 03h answers, read as fast programs read it: once per byte here).
int cursorRow(Door& d) { return *d.cursorRow; }

// Scrolls rows 0 to the bottom right corner's row up by lines (0: clears them),
// the new rows grey on black (int 10h function 06h).
void scrollUp(Door& d, uint8_t lines, uint16_t bottomRight) {
    Regs r;
    r.ax = uint16_t(0x0600 | lines);
    r.bx = 0x0700;
    r.cx = 0x0000;
    r.dx = bottomRight;
    video(d, r);
}

// Keeps the cursor out of the status rows.
inline void keepInWindow(Door& d) {
    if (cursorRow(d) >= 23) scrollWindow(d);
}

void clearTo(Door& d, uint16_t bottomRight) {
    scrollUp(d, 0, bottomRight);
    SETCUR(d, 0x0000);
}

// One byte through DOS direct console output.
[[gnu::noinline]] void showText(Door& d, const Text& text) {
    Machine& m = d.pc.machine;
    Dos& dos = d.pc.dos;
    const uint8_t* row = d.cursorRow;
    for (unsigned char b : text) {
        if (*row >= 23) scrollWindow(d);
        // Int 21h function 06h: DOS's own entry in line while the vector points at it.
        if (m.showPathOpen()) {
            m.enterShowPath();
            dos.showDirect(b);
        } else {
            m.intrByte(0x21, 0x06, b);
        }
    }
    keepInWindow(d);
}

}  // namespace

void scrollWindow(Door& d) {
    scrollUp(d, 1, kWindowBottomRight);
    SETCUR(d, 0x1600);
}

void showAndSendByte(Door& d, uint8_t b) {
    // A hang-up ends the door before more is shown; with the port open the
    // send's own carrier test looks (one look at the modem lines per byte is
    // enough).
    const bool toCaller = d.localFlag != nullptr && *d.localFlag == 0;
    if (!toCaller || d.com.openCount == 0) CARRCHK(d);
    if (*d.cursorRow >= 23) scrollWindow(d);
    d.pc.machine.intrByte(0x21, 0x06, b);
    if (*d.cursorRow >= 23) scrollWindow(d);
    if (toCaller) sendByte(d, b);
}

void sendAfterShow(Door& d, uint8_t b) {
    if (*d.cursorRow >= 23) scrollWindow(d);
    if (!d.pc.machine.sendOnRoute(b)) sendByteTheLongWay(d, b);
}

void showAndSendText(Door& d, const Text& text) {
    const bool toCaller = d.localFlag != nullptr && *d.localFlag == 0;
    if (!toCaller || d.com.openCount == 0) CARRCHK(d);
    if (!text.empty()) showText(d, text);
    if (toCaller) COMPUTS(d, text);
}

void SETLOCAL(Door& d, int16_t* flag) {
    d.localFlag = flag;
    refreshBytePath(d);
}

void setLocalMode(Door& d, int16_t mode) {
    d.s.localMode = mode;
    refreshBytePath(d);
}

void CLRWIN(Door& d) { clearTo(d, kWindowBottomRight); }

void CLRALL(Door& d) { clearTo(d, kScreenBottomRight); }

uint16_t GETCUR(Door& d) {
    Regs r;
    r.ax = 0x0300;
    video(d, r);
    return r.dx;
}

void SETCUR(Door& d, uint16_t position) {
    Regs r;
    r.ax = 0x0200;
    r.dx = position;
    video(d, r);
}

void CURSOR(Door& d, int16_t on) {
    Regs r;
    if ((on & 0xFF) == 0) {
        r.ax = 0x0100;
        r.cx = 0x2000;
        video(d, r);
        return;
    }
    Regs m;
    m.ax = 0x0F00;
    video(d, m);
    r.ax = 0x0100;
    r.cx = m.al() == 7 ? 0x0C0D : 0x0607;
    video(d, r);
}

void VIDWRITE(Door& d, const Text& text) {
    if (text.empty()) return;
    uint16_t pos = GETCUR(d);
    int row = pos >> 8;
    int col = pos & 0xFF;
    for (unsigned char b : text) {
        Regs r;
        r.ax = uint16_t(0x0A00 | b);
        r.cx = 1;
        video(d, r);
        ++col;
        // Past column 79 the text is cut: the BIOS cursor cannot leave the row.
        if (col > 79) break;
        SETCUR(d, uint16_t((row << 8) | col));
    }
}

int16_t READKEY(Door& d) {
    Regs r;
    r.ax = 0x0000;
    d.pc.machine.intr(0x16, r);
    if (r.al() != 0) return r.al();
    return int16_t(256 + r.ah());
}

uint16_t KEYHIT(Door& d) {
    Regs r;
    r.ax = 0x0100;
    d.pc.machine.intr(0x16, r);
    if (r.flags & kZeroFlag) return 0;
    return r.ax;
}

void NOBREAK(Door& d) {
    // An interrupt routine that only returns.
    FarPtr handler = d.pc.machine.installRoutine(Machine::kDoorCodeSegment, [](Regs&) {});
    Regs r;
    r.ax = 0x2523;
    r.ds = handler.segment;
    r.dx = handler.offset;
    d.pc.machine.intr(0x21, r);
}

}  // namespace morvath
