// The file test start-up makes before it opens a file: can the door read it.
#pragma once
#include <cstdint>

#include "session/session.h"

namespace morvath {
struct Door;
// 0 when the file can be opened for reading, 1 when it cannot.
int16_t ACCESS(Door& d, const Text& name);
}  // namespace morvath
