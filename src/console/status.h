// The sysop's status area on rows 23 and 24.
#pragma once
#include <cstdint>

namespace morvath {
struct Door;
// 0 caller line (default page), 1 the same without clearing, 2 key summary, 4 caller details.
void STATUS(Door& d, int16_t mode);
}  // namespace morvath
