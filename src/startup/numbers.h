// Reading numbers out of text lines, as the door's readers take them.
#pragma once
#include <cstdint>

#include "session/session.h"

namespace morvath {

// The line's leading decimal number: blanks skipped, an optional sign, digits and
// a fraction; reading stops at the first character that cannot continue it.
// No number gives 0. A fraction rounds half away from zero.
double leadingNumber(const Text& line);
// The same, saturated to the field's width instead of wrapping.
int16_t leadingInt16(const Text& line);
int32_t leadingInt32(const Text& line);
// The leading hexadecimal digits of the line (no prefix), as 16 bits; none gives 0.
uint16_t leadingHex16(const Text& line);

}  // namespace morvath
