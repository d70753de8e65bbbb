// The local console: the door's output primitive and the screen and keyboard
// routines, over BIOS video (10h), BIOS keyboard (16h) and DOS console output.
#pragma once
#include <cstdint>

#include "session/session.h"

namespace morvath {

struct Door;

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

void DOOROUT(Door& d, const Text& text);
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
