/*
 * Builds the door's texts on DOOROUT, with colour sent just for ANSI callers and MORECHK run after
 * each counted line end.
 */
#include "core/output.h"

#include "core/paging.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

void ANSIOUT(Door& d, const Text& text) {
    if (d.s.ansiGraphics != 0) DOOROUT(d, text);
}

void NEWLINE(Door& d, int16_t count) {
    // The body runs before the test, so a count of 0 still gives one line end.
    do {
        DOOROUT(d, d.s.crlf);
        MORECHK(d);
        count = int16_t(count - 1);
    } while (count > 0);
}

void BACKSPC(Door& d, int16_t count) {
    d.s.workText.clear();
    int n = count > 1 ? count : 1;
    for (int i = 0; i < n; ++i) d.s.workText += "\b \b";
    DOOROUT(d, d.s.workText);
}

void CLRSCR(Door& d) {
    CLRWIN(d);
    if (d.s.localMode != 0) return;
    if (d.s.ansiGraphics != 0)
        COMPUTS(d, d.s.clearScreenSeq);
    else
        COMPUTC(d, 12);
}

Text TRIMEND(const Text& s) {
    Text t = s;  // an empty text stays empty
    // One final NUL counts as a blank: "AB", a blank and a NUL come back as "AB".
    if (!t.empty() && t.back() == '\0') t.back() = ' ';
    size_t end = t.find_last_not_of(' ');
    t.resize(end == Text::npos ? 0 : end + 1);
    return t;
}

}  // namespace morvath
