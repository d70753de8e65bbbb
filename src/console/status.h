// The sysop's status area on rows 23 and 24.
#pragma once
#include <cstdint>

namespace morvath {
struct Door;
// 0 caller line (default page), 1 the same without clearing, 2 key summary, 4 caller details.
void STATUS(Door& d, int16_t mode);
}  // namespace morvath

#include "session/session.h"
namespace morvath {
// The default page's row 23: node, rate, caller, start time and clock (clock at column 74).
Text callerLine(const DoorSession& s);
}  // namespace morvath
