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
// One byte shown and sent the model's way (DOOROUT's own steps).
[[gnu::noinline]] void showAndSendByte(Door& d, uint8_t b);
// The rest of a byte on the machine's byte path after its show: the window
// scrolled if the show reached the status rows, then the send.
[[gnu::noinline]] void sendAfterShow(Door& d, uint8_t b);
// DOOROUT of a one-byte text: the bulletin's way, one byte a call. The usual
// case: the machine's byte path stands (DOS's own entry for int 21h, the port
// open and the route's shortcuts standing, the output neither local nor held)
// and the cursor is in the window.
[[gnu::always_inline]] inline void DOOROUT(Door& d, uint8_t b) {
    Machine& m = d.pc.machine;
    if (m.bytePathOpen() && *d.cursorRow < 23) [[likely]] {
        if constexpr (kCheckShortcuts) checkBytePathAllowed(d);
        m.enterBytePath();
        d.pc.dos.showDirect(b);
        if (*d.cursorRow < 23 && m.sendOnBytePath(b)) [[likely]]
            return;
        return sendAfterShow(d, b);
    }
    showAndSendByte(d, b);
}
inline void DOOROUT(Door& d, const Text& text) {
    if (text.size() != 1) return showAndSendText(d, text);
    DOOROUT(d, uint8_t(text[0]));
}
void SETLOCAL(Door& d, int16_t* flag);
// The session's local mode set (the output goes to the local screen only while 1).
void setLocalMode(Door& d, int16_t mode);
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
