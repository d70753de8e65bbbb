/*
 * Renders the text screen as glyph rows followed by rows of hexadecimal attributes, and stores
 * that text on disk. writeScreenDump() builds everything in memory, writes it to a neighbouring
 * ".tmp" file, and renames that over the target only after a clean close.
 */
#include "host/terminal/screen_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morvath {

std::string screenDumpText(const TextScreen& screen) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int r = 0; r < TextScreen::kRows; ++r) out += screen.rowText(r) + "\n";
    out += "\n";
    for (int r = 0; r < TextScreen::kRows; ++r) {
        for (int c = 0; c < TextScreen::kCols; ++c) {
            uint8_t a = screen.at(r, c).attr;
            // The high half of the attribute comes first: 1Fh is written as "1F".
            out.push_back(kHex[a >> 4]);
            out.push_back(kHex[a & 0x0F]);
        }
        out += "\n";
    }
    return out;
}

bool writeScreenDump(const TextScreen& screen, const std::string& path, std::string* error) {
    std::string text = screenDumpText(screen);
    std::string temp = path + ".tmp";
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + temp + ": " + std::strerror(errno);
        return false;
    };
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail("cannot create");
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose() stands first so that it runs even after a short write; it also reports errors in
    // flushing buffered data.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        // Called before remove(), which could replace the errno that fail() reads.
        fail("cannot write");
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace morvath
