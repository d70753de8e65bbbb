// BIOS video service, interrupt 10h, over the text screen.
#pragma once
#include "pc/bios/text_screen.h"
#include "pc/machine/machine.h"

namespace morvath {

class BiosVideo {
public:
    // BIOS data area: the cursor of page 0, column then row.
    static constexpr uint32_t kDataAreaCursor = 0x450;

    BiosVideo(Machine& machine, TextScreen& screen);
    void install();         // points vector 10h at the service
    void service(Regs& r);  // 01h shape, 02h set cursor, 03h get cursor, 06h scroll, 0Ah write, 0Fh mode

private:
    Machine& machine_;
    TextScreen& screen_;
};

}  // namespace morvath
