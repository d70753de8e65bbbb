#pragma once

namespace morvath {
struct Door;
// Turns a freshly started program into a running door session.
void INITDOOR(Door& d);
}  // namespace morvath
