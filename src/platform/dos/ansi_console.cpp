/*
 * Puts bytes on the text screen one at a time. Each write takes the cursor from the screen and
 * stores the new position back there, so a move made elsewhere in between is honoured.
 */
#include "platform/dos/ansi_console.h"

namespace morvath {

// Interim: plain glyphs, CR and LF only. The full interpreter replaces this.
AnsiConsole::AnsiConsole(TextScreen& screen) : screen_(screen) {}

void AnsiConsole::reset() {
    attr_ = 0x07;
    state_ = 0;
}

void AnsiConsole::write(uint8_t b) {
    int row = screen_.row(), col = screen_.col();
    if (b == '\r') {
        screen_.setCursor(row, 0);
        return;
    }
    if (b == '\n') {
        if (row == TextScreen::kRows - 1)
            screen_.scrollUp(0, 0, TextScreen::kRows - 1, TextScreen::kCols - 1, 1, 0x07);
        else
            ++row;
        screen_.setCursor(row, col);
        return;
    }
    screen_.set(row, col, Cell{b, attr_});
    // A glyph in the last column of row 5 leaves the cursor at row 6, column 0.
    if (++col == TextScreen::kCols) {
        col = 0;
        if (row == TextScreen::kRows - 1)
            screen_.scrollUp(0, 0, TextScreen::kRows - 1, TextScreen::kCols - 1, 1, 0x07);
        else
            ++row;
    }
    screen_.setCursor(row, col);
}

}  // namespace morvath
