// The goodbye: the door's normal end, after its last words. It does not return.
// (The other way out, carrier loss, is the serial driver's: drivers/carrier.h.)
#pragma once

namespace morvath {

struct Door;

[[noreturn]] void LEAVE(Door& d);

}  // namespace morvath
