// The control socket's messages, both ways: a watcher's keys as the door takes
// them, the door's screens and end as the watcher takes them, and the "who"
// line. Whatever the bytes and however they are cut, nothing is read past what
// came, the cursor stays on the screen, and whole messages are taken alike.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/control/control_socket.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t step = size_t(data[0] % 61) + 1;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Keys: in one piece and in pieces, the same words.
    std::string whole = bytes, parts;
    std::vector<uint16_t> k1 = takeKeys(whole), k2;
    for (size_t i = 0; i < bytes.size(); i += step) {
        parts += bytes.substr(i, step);
        for (uint16_t w : takeKeys(parts)) k2.push_back(w);
    }
    if (k1 != k2 || k1.size() * 3 > bytes.size()) std::abort();

    // Screens and the end: in one piece and in pieces, the same screen and end.
    TextScreen s1, s2;
    std::string in1 = bytes, in2, e1, e2;
    bool end1 = takeMessages(in1, s1, &e1), end2 = false;
    for (size_t i = 0; i < bytes.size() && !end2; i += step) {
        in2 += bytes.substr(i, step);
        end2 = takeMessages(in2, s2, &e2);
    }
    if (end1 != end2 || e1 != e2) std::abort();
    for (TextScreen* s : {&s1, &s2})
        if (s->row() < 0 || s->row() >= TextScreen::kRows || s->col() < 0 || s->col() >= TextScreen::kCols)
            std::abort();
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kCols; ++c)
            if (!(s1.at(r, c) == s2.at(r, c))) std::abort();

    // The who line (as read: up to a newline): what parses prints back the same.
    SessionInfo info;
    if (bytes.find_first_of("\r\n") == std::string::npos && parseInfoLine(bytes, &info)) {
        SessionInfo again;
        std::string line = infoLine(info);
        line.pop_back();  // the newline
        if (!parseInfoLine(line, &again) || again.node != info.node || again.doing != info.doing) std::abort();
    }
    return 0;
}
