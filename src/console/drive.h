// Drive and directory keeping around the sysop's shell.
#pragma once
#include "startup/session.h"

namespace morvath {
struct Door;
Text GETDRIVE(Door& d);
Text GETPATH(Door& d);
void SETPATH(Door& d, const Text& path);
}  // namespace morvath
