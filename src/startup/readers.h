// The door's two input files: its own MORVATH.CNF and the BBS's DOOR.SYS.
#pragma once
#include <cstdint>

#include "startup/session.h"

namespace morvath {

struct Door;

// Reads the configuration file; ends the program when it cannot be read.
// Leaves the file open (its number in Door::cnfFile).
void READCNF(Door& d, const Text& name);
// Fills the session record from DOOR.SYS: 0 when read, 1 when it cannot be opened.
int16_t READDOOR(Door& d);
// Turns a name into its proper case: all small, the first character raised.
Text properCase(const Text& s);

}  // namespace morvath
