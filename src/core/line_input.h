// Line input: a line the caller or the sysop types, with editing.
#pragma once
#include "session/session.h"

namespace morvath {
struct Door;
// Reads one typed line into field (its length is the maximum), trimmed at the end.
void GETLINE(Door& d, Text& field);
}  // namespace morvath
