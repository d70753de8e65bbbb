#include "pc/dos/ansi_console.h"

#include <algorithm>
#include <cstring>

// What the console does with each byte, after the DOS ANSI driver:
//
// Text
//   CR column 0; LF down one row in the same column, scrolling at the bottom;
//   BS left one column, not erasing, nothing at column 0; BEL nothing.
//   TAB: DOS expanded tabs to the next multiple of 8 columns by writing spaces,
//   and so do we (spaces in the current attribute, wrapping like any glyph).
//   Every other byte (NUL, FF, Ctrl-Z, 7Fh, 255 ...) is its CP437 glyph.
//   Wrap is immediate: writing column 79 moves to column 0 of the next row at
//   once, and writing the bottom-right cell scrolls all 25 rows at once. The
//   line scrolled in takes the current attribute, as J and K do.
//   With wrap off (ESC[?7l) the cursor stays on column 79 and later glyphs
//   overwrite it.
//
// ESC
//   ESC [ starts a control sequence; ESC and any other byte are both dropped,
//   except a second ESC, which starts afresh.
//
// Control sequences (ESC [ params final)
//   Digits and ';' build up to kMaxParams numbers, each saturating at kMaxValue;
//   any more are read and dropped, so no input grows memory. '=' and '?' are
//   skipped (ESC[?7l and ESC[=7l both turn wrap off). A sequence holding ':',
//   '<', '>' or an intermediate byte (20h-2Fh) is not one the driver knew: its
//   final byte does nothing. Final bytes are 40h-7Eh:
//     A B C D   cursor up/down/right/left, a missing or 0 count is 1, stops at the edge
//     H f       row;column from 1, missing or 0 is 1, clamped to the screen
//     s u       save / restore one position
//     J         clear the whole screen (any parameter) in the current attribute, home
//     K         erase from the cursor to the end of the row in the current attribute
//     m         select graphics, see selectGraphics()
//     h l       a parameter 7 turns wrap on / off; other modes ignored
//     n         6n is answered by the caller's terminal, not here
//     others    nothing
//   Any other byte inside a sequence (CR, LF, other control bytes, 7Fh, bytes of
//   80h and up) ends the sequence and is swallowed, as the DOS driver did; ESC
//   starts a new sequence, so a cut-off sequence does not spill the next one.

namespace morvath {

namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) to PC order.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

AnsiConsole::AnsiConsole(TextScreen& screen) : screen_(screen) {}

void AnsiConsole::reset() {
    attr_ = 0x07;
    state_ = State::Text;
    ignore_ = false;
    param_ = 0;
    std::memset(params_, 0, sizeof params_);
    savedRow_ = savedCol_ = 0;
    wrap_ = true;
}

void AnsiConsole::write(const std::string& bytes) {
    write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void AnsiConsole::write(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) write(bytes[i]);
}

void AnsiConsole::writeSlowly(uint8_t b) {
    switch (state_) {
    case State::Text:
        if (b == 27)  // ESC
            state_ = State::Escape;
        else if (b > 27 || !((kControls >> b) & 1))
            glyph(b);
        else
            text(b);
        return;
    case State::Escape:
        if (b == '[') {
            state_ = State::Csi;
            ignore_ = false;
            param_ = 0;
            std::memset(params_, 0, sizeof params_);
        } else if (b != 27) {
            state_ = State::Text;  // ESC x: both dropped
        }
        return;
    case State::Csi:
        csi(b);
        return;
    }
}

void AnsiConsole::text(uint8_t b) {
    int row = clampInt(screen_.row(), 0, kLastRow);
    int col = clampInt(screen_.col(), 0, kLastCol);
    switch (b) {
    case 7:  // BEL
        return;
    case 8:  // BS
        if (col > 0) screen_.setCursor(row, col - 1);
        return;
    case 9:  // TAB
        for (int n = 8 - col % 8; n > 0; --n) glyph(' ');
        return;
    case 10:  // LF
        lineFeed();
        return;
    case 13:  // CR
        screen_.setCursor(row, 0);
        return;
    case 27:  // ESC
        state_ = State::Escape;
        return;
    }
}

void AnsiConsole::glyph(uint8_t ch) {
    int row = clampInt(screen_.row(), 0, kLastRow);
    int col = clampInt(screen_.col(), 0, kLastCol);
    screen_.set(row, col, Cell{ch, attr_});
    if (col < kLastCol) {
        screen_.setCursor(row, col + 1);
    } else if (!wrap_) {
        screen_.setCursor(row, kLastCol);
    } else if (row < kLastRow) {
        screen_.setCursor(row + 1, 0);
    } else {
        scrollScreen();
        screen_.setCursor(kLastRow, 0);
    }
}

void AnsiConsole::lineFeed() {
    int row = clampInt(screen_.row(), 0, kLastRow);
    int col = clampInt(screen_.col(), 0, kLastCol);
    if (row < kLastRow)
        ++row;
    else
        scrollScreen();
    screen_.setCursor(row, col);
}

void AnsiConsole::scrollScreen() {
    screen_.scrollUp(0, 0, kLastRow, kLastCol, 1, attr_);
}

void AnsiConsole::csi(uint8_t b) {
    if (b >= '0' && b <= '9') {
        addDigit(b);
    } else if (b == ';') {
        if (param_ < kMaxParams) ++param_;
    } else if (b == '=' || b == '?') {
        // skipped
    } else if (b == ':' || b == '<' || b == '>' || (b >= 0x20 && b <= 0x2F)) {
        ignore_ = true;
    } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Text;
        if (!ignore_) execute(b);
    } else if (b == 27) {
        state_ = State::Escape;
    } else {
        state_ = State::Text;  // a stray byte ends the sequence, unseen
    }
}

void AnsiConsole::execute(uint8_t final) {
    if (final == 'm') {  // select graphics, most of what art sends
        selectGraphics();
        return;
    }
    int row = clampInt(screen_.row(), 0, kLastRow);
    int col = clampInt(screen_.col(), 0, kLastCol);
    int count = params_[0] == 0 ? 1 : params_[0];
    switch (final) {
    case 'A':  // cursor up
        screen_.setCursor(std::max(row - count, 0), col);
        return;
    case 'B':  // cursor down
        screen_.setCursor(std::min(row + count, kLastRow), col);
        return;
    case 'C':  // cursor right
        screen_.setCursor(row, std::min(col + count, kLastCol));
        return;
    case 'D':  // cursor left
        screen_.setCursor(row, std::max(col - count, 0));
        return;
    case 'H':  // cursor position
    case 'f':
        screen_.setCursor(clampInt(params_[0] - 1, 0, kLastRow), clampInt(params_[1] - 1, 0, kLastCol));
        return;
    case 's':  // save position
        savedRow_ = row;
        savedCol_ = col;
        return;
    case 'u':  // restore position
        screen_.setCursor(savedRow_, savedCol_);
        return;
    case 'J':  // erase display
        screen_.clear(0, 0, kLastRow, kLastCol, attr_);
        screen_.setCursor(0, 0);
        return;
    case 'K':  // erase line
        screen_.clear(row, col, row, kLastCol, attr_);
        return;
    case 'h':  // set mode
    case 'l':  // reset mode
        for (int i = 0; i < std::min(param_ + 1, kMaxParams); ++i)
            if (params_[i] == 7) wrap_ = final == 'h';
        return;
    default:  // 6n and everything else: nothing on this screen
        return;
    }
}

// SGR: 0 grey on black; 1 intensity and 5 blink bits, kept until 0; 7 black on
// grey and 8 black on black, both keeping intensity and blink; 30-37 and 40-47
// set only the foreground or background bits. Everything else (4, 22, 39, 49,
// 90-97, 100-107 ...) is ignored as the DOS driver ignored it; 38 and 48 are
// ignored together with their colour arguments (5;n or 2;r;g;b), so the
// numbers in them are not taken for codes of their own.
void AnsiConsole::selectGraphics() {
    int n = std::min(param_ + 1, kMaxParams);
    for (int i = 0; i < n; ++i) {
        int p = params_[i];
        if (p == 0) {
            attr_ = 0x07;
        } else if (p == 1) {
            attr_ |= 0x08;
        } else if (p == 5) {
            attr_ |= 0x80;
        } else if (p == 7) {
            attr_ = uint8_t((attr_ & 0x88) | 0x70);
        } else if (p == 8) {
            attr_ = uint8_t(attr_ & 0x88);
        } else if (p >= 30 && p <= 37) {
            attr_ = uint8_t((attr_ & 0xF8) | kPcColour[p - 30]);
        } else if (p >= 40 && p <= 47) {
            attr_ = uint8_t((attr_ & 0x8F) | (kPcColour[p - 40] << 4));
        } else if (p == 38 || p == 48) {
            if (i + 1 < n && params_[i + 1] == 5)
                i += 2;
            else if (i + 1 < n && params_[i + 1] == 2)
                i += 4;
        }
    }
}

}  // namespace morvath
