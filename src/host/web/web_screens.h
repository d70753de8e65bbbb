// What the web console's page draws: a screen as rows of attribute runs in
// JSON, and a recording replayed into such screens, at their times.
#pragma once
#include <cstddef>
#include <string>

#include "pc/bios/text_screen.h"

namespace morvath::web {

// Each row as runs of one attribute ([attr, "text"], CP437 as UTF-8), and the cursor.
std::string screenJson(const TextScreen& screen);
// A recording's text (an asciicast file the door wrote) played through the
// door's own console: [{"t": seconds, "screen": ...}] for each screen the caller
// saw rest (50 ms or more) and the last one. Every glyph the door recorded comes
// back, the control-code pictures too.
// At most kMaxReplayFrames frames and kMaxReplayJson bytes: a longer recording
// ends with the last frame that fits.
constexpr size_t kMaxReplayFrames = 3000;
constexpr size_t kMaxReplayJson = 24 << 20;
std::string replayJson(const std::string& cast);
// Bytes as the door's screen shows them: each CP437 byte its glyph (control
// bytes their pictures), as UTF-8.
std::string cp437Text(const std::string& bytes);

}  // namespace morvath::web
