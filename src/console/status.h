// The sysop's status area on rows 23 and 24.
#pragma once
#include <cstdint>

namespace morvath {
struct Door;
// The status area's pages, as STATUS's modes number them.
namespace status_page {
constexpr int16_t kCaller = 0;        // the caller line, the default page
constexpr int16_t kCallerRedrawn = 1;  // the same without clearing
constexpr int16_t kKeys = 2;          // the key summary
constexpr int16_t kDetails = 4;       // the caller's details
}  // namespace status_page
void STATUS(Door& d, int16_t mode);
}  // namespace morvath

#include "session/session.h"
namespace morvath {
// The default page's row 23: node, rate, caller, start time and clock (clock at column 74).
Text callerLine(const DoorSession& s);
}  // namespace morvath
