#include "pc/bios/video.h"

namespace morvath {

BiosVideo::BiosVideo(Machine& machine, TextScreen& screen) : machine_(machine), screen_(screen) {}

void BiosVideo::install() {
    FarPtr p = machine_.installRoutine(Machine::kBiosSegment, [this](Regs& r) { service(r); });
    machine_.memory().setVector(0x10, p);
    screen_.mirrorCursorTo(machine_.memory().place(kDataAreaCursor));
}

void BiosVideo::service(Regs& r) {
    switch (r.ah()) {
        case 0x01:  // set cursor shape
            screen_.setCursorShape(r.cx);
            break;
        case 0x02:  // set cursor position (page 0 only)
            if (r.bh() == 0) {
                int row = r.dh() < TextScreen::kRows ? r.dh() : TextScreen::kRows - 1;
                int col = r.dl() < TextScreen::kCols ? r.dl() : TextScreen::kCols - 1;
                screen_.setCursor(row, col);
            }
            break;
        case 0x03:  // get cursor position and shape
            r.dx = uint16_t((screen_.row() << 8) | screen_.col());
            r.cx = screen_.cursorShape();
            break;
        case 0x06:  // scroll window up; AL 0 clears
            screen_.scrollUp(r.ch(), r.cl(), r.dh(), r.dl(), r.al(), r.bh());
            machine_.noteActivity();
            break;
        case 0x0A: {  // write character only at the cursor, CX times; the cursor stays
            int row = screen_.row();
            int col = screen_.col();
            for (int i = 0; i < r.cx && col + i < TextScreen::kCols; ++i) {
                Cell c = screen_.at(row, col + i);
                c.ch = r.al();
                screen_.set(row, col + i, c);
            }
            machine_.noteActivity();
            break;
        }
        case 0x0F:  // get video mode
            r.setAl(screen_.videoMode());
            r.setAh(TextScreen::kCols);
            r.bx = uint16_t(r.bx & 0x00FF);  // page 0 in BH
            break;
        default:
            break;
    }
}

}  // namespace morvath
