// The console's ANSI interpreter on any bytes: the cursor stays on the screen and
// the cells stay in range, whatever the sequences.
#include <cstdint>
#include <cstdlib>

#include "pc/bios/text_screen.h"
#include "pc/dos/ansi_console.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextScreen screen;
    AnsiConsole console(screen);
    // Half the input in one write, the rest byte by byte: the parser's state
    // carries across writes.
    console.write(data, size / 2);
    for (size_t i = size / 2; i < size; ++i) {
        console.write(data[i]);
        if (screen.row() < 0 || screen.row() >= TextScreen::kRows || screen.col() < 0 ||
            screen.col() > TextScreen::kCols)
            std::abort();
    }
    return 0;
}
