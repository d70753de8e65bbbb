// The paged text file viewer.
#pragma once
#include "session/session.h"

namespace morvath {
struct Door;
void SHOWFILE(Door& d, const Text& name);
}  // namespace morvath
