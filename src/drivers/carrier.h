// The end on carrier loss, where the serial driver finds it: the port is closed
// and the door ends with the local "Lost Carrier!" note. Neither returns.
#pragma once

namespace morvath {

struct Door;

[[noreturn]] void CARRIER(Door& d);
[[noreturn]] void LOSTCARR(Door& d);

}  // namespace morvath
