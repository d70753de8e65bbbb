// Drive and directory keeping around the sysop's shell.
#pragma once
#include <cstdint>

#include "session/session.h"

namespace morvath {
struct Door;
Text GETDRIVE(Door& d);
Text GETPATH(Door& d);
void SETPATH(Door& d, const Text& path);

// What SETPATH does, with its outcome. A text that names no place (empty) or a
// directory that cannot be entered leaves the current drive and directory as they are.
enum class PathBack : int16_t { kRestored = 0, kNoPath = 1, kGone = 2 };
PathBack restorePath(Door& d, const Text& path);
// The sysop's note for an outcome other than kRestored (empty for kRestored).
Text pathNote(Door& d, PathBack outcome, const Text& path);
}  // namespace morvath
