/*
 * Turns the start of a text line into a number and has no failure result, so a bad field reads as
 * 0. leadingNumber scans into a double, and the two decimal integer forms pass that through
 * saturated. leadingHex16 works on its own and keeps low bits instead of clamping.
 */
#include "startup/numbers.h"

#include <cmath>
#include <limits>

namespace morvath {

double leadingNumber(const Text& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
    double v = 0;
    // Stays false for a lone "-" or ".", which then gives 0.
    bool any = false;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        v = v * 10 + (line[i++] - '0');
        any = true;
    }
    if (i < line.size() && line[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            v += (line[i++] - '0') * scale;
            scale /= 10;
            any = true;
        }
    }
    if (!any) return 0;
    return negative ? -v : v;
}

// The limits are tested before the cast, because converting an out-of-range double to an integer
// is undefined. As int16_t, 70000 gives 32767 and -2.5 gives -3.
template <class T>
static T saturated(double v) {
    double r = std::round(v);  // half away from zero
    if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (r <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return T(r);
}

int16_t leadingInt16(const Text& line) { return saturated<int16_t>(leadingNumber(line)); }
int32_t leadingInt32(const Text& line) { return saturated<int32_t>(leadingNumber(line)); }

uint16_t leadingHex16(const Text& line) {
    uint32_t v = 0;
    for (char c : line) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            break;
        // Older digits drop off the top: "12345" gives 0x2345.
        v = ((v << 4) | uint32_t(digit)) & 0xFFFFu;
    }
    return uint16_t(v);
}

}  // namespace morvath
