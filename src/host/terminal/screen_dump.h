// The final local screen as a file, for whoever wants to see what the sysop saw.
//
// Format (UTF-8, every line ending in '\n'):
//   25 text rows: each cell's CP437 glyph, trailing blank cells (byte 20h) cut;
//   one empty line;
//   25 attribute rows: 80 attributes each, two upper-case hex digits per cell,
//   nothing between them.
#pragma once
#include <string>

#include "pc/bios/text_screen.h"

namespace morvath {

std::string screenDumpText(const TextScreen& screen);

// Writes the dump (through a temporary file renamed into place, so a reader never
// sees half of it). false and a reason when it cannot.
bool writeScreenDump(const TextScreen& screen, const std::string& path, std::string* error);

}  // namespace morvath
