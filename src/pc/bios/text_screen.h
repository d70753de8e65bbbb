// The 80x25 colour text screen: (CP437 character, attribute) cells, the cursor
// and its shape. BIOS video and the DOS console both draw here; the host paints it.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace morvath {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

class TextScreen {
public:
    static constexpr int kCols = 80;
    static constexpr int kRows = 25;
    static constexpr uint16_t kDefaultShape = 0x0607;
    static constexpr uint16_t kHiddenShape = 0x2000;

    TextScreen() {
        for (int r = 0; r < kRows; ++r) stored_[size_t(r)] = uint8_t(r);
        clear(0, 0, kRows - 1, kCols - 1, 0x07);
    }

    const Cell& at(int row, int col) const { return cells_[stored_[size_t(row)]][size_t(col)]; }
    void set(int row, int col, Cell c) {
        if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
        Cell& cell = cells_[stored_[size_t(row)]][size_t(col)];
        if (!(cell == c)) {
            cell = c;
            touch();
        }
    }

    // c at the cursor, which moves one column right; the cursor must be on the
    // screen and left of the last column.
    void putAndAdvance(Cell c) {
        cells_[stored_[size_t(row_)]][size_t(col_)] = c;
        ++col_;
        if (dataArea_) dataArea_[0] = uint8_t(col_);
        touch();
    }
    int row() const { return row_; }
    int col() const { return col_; }
    void setCursor(int row, int col) {
        if (row != row_ || col != col_) {
            row_ = row;
            col_ = col;
            if (dataArea_) {
                dataArea_[0] = uint8_t(col);
                dataArea_[1] = uint8_t(row);
            }
            touch();
        }
    }
    // Keeps the cursor also where the BIOS data area holds it (column, row), for
    // programs that read it there rather than through interrupt 10h.
    void mirrorCursorTo(uint8_t* columnThenRow) {
        dataArea_ = columnThenRow;
        dataArea_[0] = uint8_t(col_);
        dataArea_[1] = uint8_t(row_);
    }
    uint16_t cursorShape() const { return shape_; }
    void setCursorShape(uint16_t shape) {
        if (shape != shape_) {
            shape_ = shape;
            touch();
        }
    }
    // The BIOS hides the cursor when bit 5 of the start line is set (shape 2000h).
    bool cursorVisible() const { return (shape_ & 0x2000) == 0; }
    uint8_t videoMode() const { return mode_; }

    // BIOS scroll-up of a window; lines == 0 clears it.
    void scrollUp(int top, int left, int bottom, int right, int lines, uint8_t attr);
    void clear(int top, int left, int bottom, int right, uint8_t attr) {
        scrollUp(top, left, bottom, right, 0, attr);
    }

    // The characters of a row as CP437 bytes, and as UTF-8 with trailing blanks cut.
    std::string rowBytes(int row) const;
    std::string rowText(int row) const;
    // The rows from the top down to the last one holding text, '\n' after each.
    std::string text() const;

    // Bumped on every change: the painter repaints when it moved.
    uint64_t version() const { return version_; }
    void touch() { ++version_; }

private:
    // The rows as stored, and where each screen row is stored: a scroll of whole
    // rows moves the row numbers, not the cells.
    std::array<std::array<Cell, kCols>, kRows> cells_{};
    std::array<uint8_t, kRows> stored_{};
    int row_ = 0;
    int col_ = 0;
    uint16_t shape_ = kDefaultShape;
    uint8_t mode_ = 3;
    uint64_t version_ = 0;
    uint8_t* dataArea_ = nullptr;
    std::array<Cell, kCols> blank_{};
};

// CP437 glyph of a byte as a Unicode code point (00h-1Fh and 7Fh as their PC glyphs).
char32_t cp437ToUnicode(uint8_t b);
std::string utf8(char32_t cp);
// The CP437 byte (80h-FFh) whose glyph is cp, or -1. Control-code pictures are
// mapped back (to 01h-1Fh and 7Fh) only with controlPictures, so typing a
// picture never sends a control code.
int cp437FromUnicode(char32_t cp, bool controlPictures = false);

// UTF-8 read byte by byte into CP437: a sequence cut between calls is kept for
// the next; a character without a CP437 glyph, and a broken sequence, are dropped.
class Utf8ToCp437 {
public:
    // controlPictures: the pictures of 01h-1Fh and 7Fh read back as those bytes
    // (a recording's text), not dropped (a caller's typing).
    explicit Utf8ToCp437(bool controlPictures = false) : controlPictures_(controlPictures) {}
    // The CP437 byte that b completes, or -1 (b starts or continues a sequence,
    // or what it completes has no glyph).
    int take(uint8_t b);

private:
    uint8_t partial_[4] = {};
    size_t have_ = 0;
    bool controlPictures_;
};

}  // namespace morvath
