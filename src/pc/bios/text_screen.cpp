/*
 * Keeps the 80x25 screen's cells behind a table of row numbers, so that scrolling full-width rows
 * only reorders that table. Cell access therefore goes through stored_, and changes end in
 * touch(), which tells the painter to repaint. The text readers take a row's CP437 bytes, cut the
 * trailing blanks and turn the rest into UTF-8 through cp437ToUnicode and utf8. Utf8ToCp437 goes
 * the other way, gathering bytes until a code point is whole and looking it up in tables built
 * from the same glyph lists.
 */
#include "pc/bios/text_screen.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace morvath {

// Edges are inclusive and clamped, so a window reaching past the screen is cut to it; one turned
// inside out is left alone and bumps no version.
void TextScreen::scrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    top = std::clamp(top, 0, kRows - 1);
    bottom = std::clamp(bottom, 0, kRows - 1);
    left = std::clamp(left, 0, kCols - 1);
    right = std::clamp(right, 0, kCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    // Whole rows move by their numbers, parts of rows cell by cell; the rows
    // that come free are filled with blanks.
    size_t width = size_t(right - left + 1);
    if (width == size_t(kCols)) {
        // The freed row numbers must be saved before the move overwrites them, or two screen rows
        // would share one stored row. Scrolling 0 to 24 by one saves stored_[0], shifts 24 numbers
        // up and puts the saved one at index 24, keeping the table a permutation.
        uint8_t freed[kRows];
        std::memcpy(freed, &stored_[size_t(top)], size_t(lines));
        std::memmove(&stored_[size_t(top)], &stored_[size_t(top + lines)], size_t(height - lines));
        std::memcpy(&stored_[size_t(bottom - lines + 1)], freed, size_t(lines));
    } else {
        // Goes from the top down because each target lies above its source: a row is read before
        // it is overwritten.
        for (int r = top; r + lines <= bottom; ++r)
            std::memcpy(&cells_[stored_[size_t(r)]][size_t(left)], &cells_[stored_[size_t(r + lines)]][size_t(left)],
                        width * sizeof(Cell));  // two rows, apart
    }
    // A blank row, kept for the attribute last asked for, copied into each row that came free.
    if (blank_[0].attr != attr) blank_.fill(Cell{' ', attr});
    // The first cell of blank_ can speak for the whole row's attribute because the row is refilled
    // as one.
    for (int r = std::max(top, bottom - lines + 1); r <= bottom; ++r)
        std::memcpy(&cells_[stored_[size_t(r)]][size_t(left)], blank_.data(), width * sizeof(Cell));
    // The copies above bypass set(), so the change is counted here, once for the whole scroll.
    touch();
}

std::string TextScreen::rowBytes(int row) const {
    std::string s;
    for (int c = 0; c < kCols; ++c) s.push_back(char(at(row, c).ch));
    return s;
}

std::string TextScreen::rowText(int row) const {
    std::string bytes = rowBytes(row);
    // Trims the CP437 bytes, not the UTF-8, and only 20h: a trailing 00h cell stays and comes out
    // as a space.
    size_t end = bytes.find_last_not_of(' ');
    bytes.resize(end == std::string::npos ? 0 : end + 1);
    std::string out;
    for (unsigned char b : bytes) out += utf8(cp437ToUnicode(b));
    return out;
}

std::string TextScreen::text() const {
    // On a blank screen this falls to -1 and the result is empty; blank rows between rows of text
    // are kept as empty lines.
    int last = kRows - 1;
    while (last >= 0 && rowText(last).empty()) --last;
    std::string out;
    for (int r = 0; r <= last; ++r) out += rowText(r) + "\n";
    return out;
}

std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s.push_back(char(cp));
    } else if (cp < 0x800) {
        // E9h takes this branch: C0h | 3 gives C3h and 80h | 29h gives A9h.
        s.push_back(char(0xC0 | (cp >> 6)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(char(0xE0 | (cp >> 12)));
        s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(char(0xF0 | (cp >> 18)));
        s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(char(0x80 | (cp & 0x3F)));
    }
    return s;
}

char32_t cp437ToUnicode(uint8_t b) {
    static const char32_t low[32] = {
        0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
        0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
        0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
    static const char32_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    // Bytes 20h to 7Eh are their own code points, so only the two ends need tables; C4h reads
    // high[44h], which is 2500h.
    if (b < 32) return low[b];
    if (b == 0x7F) return 0x2302;
    if (b < 0x80) return b;
    return high[b - 0x80];
}

int Utf8ToCp437::take(uint8_t b) {
    if (have_ > 0 && (b & 0xC0) != 0x80) have_ = 0;  // a sequence cut short: dropped, b read afresh
    if (have_ == 0) {
        if (b < 0x80) return b;
        // C0h and C1h could only begin overlong forms and F5h up would pass 10FFFFh, so none of
        // them starts a sequence.
        if (b >= 0xC2 && b <= 0xF4) partial_[have_++] = b;  // a lead byte; anything else is dropped
        return -1;
    }
    partial_[have_++] = b;
    uint8_t lead = partial_[0];
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (have_ < want) return -1;
    // The mask keeps the lead byte's payload bits. For E2h 94h 80h the value goes 2h, 94h, 2500h,
    // and the third call returns C4h.
    char32_t cp = lead & (want == 2 ? 0x1F : want == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < want; ++k) cp = (cp << 6) | (partial_[k] & 0x3F);
    // Cleared before the lookup, so a character without a glyph leaves nothing behind for the next
    // byte.
    have_ = 0;
    return cp437FromUnicode(cp, controlPictures_);
}

// Plain ASCII is not in either table and gives -1; take() returns such bytes before it gets here.
int cp437FromUnicode(char32_t cp, bool controlPictures) {
    static const std::unordered_map<char32_t, uint8_t> table = [] {
        std::unordered_map<char32_t, uint8_t> t;
        for (int b = 0x80; b <= 0xFF; ++b) t.emplace(cp437ToUnicode(uint8_t(b)), uint8_t(b));
        return t;
    }();
    static const std::unordered_map<char32_t, uint8_t> pictures = [] {
        std::unordered_map<char32_t, uint8_t> t;
        // Starts at 01h because 00h shows as an ordinary space, which must not read back as NUL.
        for (int b = 0x01; b < 0x20; ++b) t.emplace(cp437ToUnicode(uint8_t(b)), uint8_t(b));
        t.emplace(cp437ToUnicode(0x7F), uint8_t(0x7F));
        return t;
    }();
    if (auto it = table.find(cp); it != table.end()) return it->second;
    if (auto it = pictures.find(cp); controlPictures && it != pictures.end()) return it->second;
    return -1;
}

}  // namespace morvath
