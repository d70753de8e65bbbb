// The DOS ANSI console driver: bytes written by direct console output are
// interpreted onto the text screen as the DOS driver did (immediate wrap,
// clamped cursor moves, 2J homes, SGR mapped to PC attributes). Unknown or
// malformed sequences are swallowed.
#pragma once
#include <cstdint>
#include <string>

#include "platform/bios/text_screen.h"

namespace morvath {

class AnsiConsole {
public:
    explicit AnsiConsole(TextScreen& screen);
    void write(uint8_t byte);
    void write(const std::string& bytes) {
        for (unsigned char b : bytes) write(b);
    }
    uint8_t attribute() const { return attr_; }
    void reset();  // parser state and attribute back to power-on

private:
    TextScreen& screen_;
    uint8_t attr_ = 0x07;
    // parser state: see .cpp
    int state_ = 0;
    int params_[16] = {};
    int paramCount_ = 0;
    bool paramStarted_ = false;
    int savedRow_ = 0, savedCol_ = 0;
    bool wrap_ = true;
};

}  // namespace morvath
