// The local console: the door's output primitive and the screen and keyboard
// routines, over BIOS video (10h), BIOS keyboard (16h) and DOS console output.
#pragma once
#include <cstdint>

#include "drivers/serial.h"
#include "session/door.h"
#include "session/session.h"

namespace morvath {

// Screen positions, row x 256 + column.
constexpr uint16_t kWindowBottomRight = 0x164F;
constexpr uint16_t kScreenBottomRight = 0x184F;
constexpr uint16_t kStatusRow1 = 0x1700;
constexpr uint16_t kStatusRow2 = 0x1800;
constexpr uint16_t kClockPosition = 0x174A;

// Key codes as READKEY gives them.
namespace key {
constexpr int16_t kF5 = 319, kF8 = 322, kF10 = 324, kCtrlF10 = 359, kHome = 327, kUp = 328,
                  kEnd = 335, kDown = 336, kPgDn = 337;
}

// The cursor back to the window's last row, the window scrolled one line.
[[gnu::noinline]] void scrollWindow(Door& d);
// DOOROUT of an empty text or of several bytes.
void showAndSendText(Door& d, const Text& text);
// Shows text on the local screen through DOS (each byte by int 21h function
// 06h, the cursor kept out of the status rows) and, unless local, sends it.
inline void DOOROUT(Door& d, const Text& text) {
    if (text.size() != 1) return showAndSendText(d, text);
    // The bulletin's way: one byte a call. A hang-up ends the door before more is
    // shown; with the port open the send's own carrier test looks (one look at
    // the modem lines per byte is enough).
    const uint8_t b = uint8_t(text[0]);
    const bool toCaller = d.localFlag != nullptr && *d.localFlag == 0;
    if (!toCaller || d.com.openCount == 0) CARRCHK(d);
    if (*d.cursorRow >= 23) scrollWindow(d);
    d.pc.machine.intrByte(0x21, 0x06, b);
    if (*d.cursorRow >= 23) scrollWindow(d);
    if (toCaller) sendByte(d, b);
}
void SETLOCAL(Door& d, int16_t* flag);
void CLRWIN(Door& d);
void CLRALL(Door& d);
uint16_t GETCUR(Door& d);
void SETCUR(Door& d, uint16_t position);
void CURSOR(Door& d, int16_t on);
void VIDWRITE(Door& d, const Text& text);
int16_t READKEY(Door& d);
uint16_t KEYHIT(Door& d);
void NOBREAK(Door& d);

}  // namespace morvath
