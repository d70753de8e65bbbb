#include "core/paging.h"

#include "startup/door.h"

namespace morvath {

// Interim: counts lines only. The prompts and hot keys come with key input.
void MORECHK(Door& d) {
    d.s.lineCount = int16_t(d.s.lineCount + 1);
    if (d.s.lineCount >= d.s.pageLength) d.s.lineCount = 0;
}

// Interim: no prompt until key input exists.
void ANYKEY(Door&) {}

}  // namespace morvath
