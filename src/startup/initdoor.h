// Start-up: the drop file read, the caller's port opened, the session's clocks and screen set.
#pragma once

namespace morvath {
struct Door;
// Turns a freshly started program into a running door session.
void INITDOOR(Door& d);
}  // namespace morvath
