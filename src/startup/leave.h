// The two ways the door ends: the goodbye, and carrier loss. Neither returns.
#pragma once

namespace morvath {

struct Door;

[[noreturn]] void LEAVE(Door& d);
[[noreturn]] void CARRIER(Door& d);
[[noreturn]] void LOSTCARR(Door& d);

}  // namespace morvath
