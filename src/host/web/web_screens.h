// What the web console's page draws: a screen as rows of attribute runs in
// JSON, and a recording replayed into such screens, at their times.
#pragma once
#include <string>

#include "platform/bios/text_screen.h"

namespace morvath::web {

// Each row as runs of one attribute ([attr, "text"], CP437 as UTF-8), and the cursor.
std::string screenJson(const TextScreen& screen);
// A recording (an asciicast file the door wrote) played through the door's own
// console: [{"t": seconds, "screen": ...}] for each screen the caller saw rest
// (50 ms or more) and the last one; empty when the file cannot be read.
std::string replayJson(const std::string& path);

}  // namespace morvath::web
