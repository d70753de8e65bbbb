// The two ways the door ends: the goodbye, and carrier loss. Neither returns.
#pragma once

namespace morvath {

struct Door;

[[noreturn]] void LEAVE(Door& d);
[[noreturn]] void CARRIER(Door& d);
[[noreturn]] void LOSTCARR(Door& d);
// Ends the door through CARRIER when the host was told to hang up (SIGHUP, SIGTERM).
void HANGCHK(Door& d);

}  // namespace morvath
