// The DOS ANSI console driver: bytes written by direct console output are
// interpreted onto the text screen as the DOS driver did (immediate wrap,
// clamped cursor moves, 2J homes, SGR mapped to PC attributes). Unknown or
// malformed sequences are swallowed. See the .cpp for the byte-by-byte rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/bios/text_screen.h"

namespace morvath {

class AnsiConsole {
public:
    explicit AnsiConsole(TextScreen& screen);
    // A glyph in the middle of a row and a digit of a control sequence, the bulk
    // of any art, are taken here without a call; everything else goes through the
    // rules in the .cpp.
    void write(uint8_t byte) {
        if (state_ == State::Text) {
            int col = screen_.col();
            if ((byte > 27 || !((kControls >> byte) & 1)) && col >= 0 && col < kLastCol &&
                unsigned(screen_.row()) <= unsigned(kLastRow)) {
                screen_.putAndAdvance(Cell{byte, attr_});
                return;
            }
        } else if (state_ == State::Csi && unsigned(byte - '0') <= 9u) {
            addDigit(byte);
            return;
        }
        writeSlowly(byte);
    }
    void write(const std::string& bytes);
    void write(const uint8_t* bytes, size_t count);
    uint8_t attribute() const { return attr_; }
    bool wrapEnabled() const { return wrap_; }
    void reset();  // parser state, attribute, wrap and saved position back to power-on

    static constexpr int kMaxParams = 16;    // later parameters are read and dropped
    static constexpr int kMaxValue = 9999;   // larger numbers saturate here

private:
    enum class State : uint8_t { Text, Escape, Csi };
    static constexpr int kLastRow = TextScreen::kRows - 1;
    static constexpr int kLastCol = TextScreen::kCols - 1;
    // The text bytes that are not glyphs: BEL BS TAB LF CR ESC.
    static constexpr uint32_t kControls = (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 13) | (1u << 27);

    void writeSlowly(uint8_t b);
    // A digit of the parameter being read; past kMaxParams it is dropped.
    void addDigit(uint8_t b) {
        if (param_ >= kMaxParams) return;
        int v = params_[param_] * 10 + (b - '0');
        params_[param_] = v > kMaxValue ? kMaxValue : v;
    }

    void text(uint8_t b);
    void csi(uint8_t b);
    void glyph(uint8_t ch);
    void lineFeed();
    void scrollScreen();
    void execute(uint8_t final);
    void selectGraphics();

    TextScreen& screen_;
    uint8_t attr_ = 0x07;
    State state_ = State::Text;
    bool ignore_ = false;  // a private marker or intermediate byte: the final does nothing
    int param_ = 0;        // index of the parameter being read (kMaxParams once full)
    int params_[kMaxParams] = {};
    int savedRow_ = 0, savedCol_ = 0;
    bool wrap_ = true;
};

}  // namespace morvath
