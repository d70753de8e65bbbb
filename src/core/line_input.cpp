/*
 * Reads one edited line by polling GETKEY, with IDLECHK run while no key is there so that a
 * hang-up or long silence still ends the door.
 */
#include "core/line_input.h"

#include "core/keys.h"
#include "core/output.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "session/door.h"

namespace morvath {

void GETLINE(Door& d, Text& field) {
    DoorSession& s = d.s;
    ANSIOUT(d, colour::kInput);
    // A field of 8 characters takes 8 keys; an empty one takes nothing but Enter.
    const size_t maximum = field.size();
    size_t count = 0;
    for (;;) {
        s.lastActivity = GETTIME(d);  // every key delivered restarts the limit
        int16_t k = GETKEY(d);
        while (k == 0) {
            IDLECHK(d);
            k = GETKEY(d);
        }
        if (k == kStatusDrawn) {
            ANSIOUT(d, colour::kInput);
            continue;
        }
        if (k == 13) break;
        if (k == 8) {
            if (count > 0) {
                BACKSPC(d, 1);
                --count;
                field[count] = ' ';
            }
        } else if (count < maximum && k >= 32 && k <= 126) {
            if (k >= 97 && k <= 122 && s.keepCase != 1) k = int16_t(k - 32);
            field[count] = char(k);
            DOOROUT(d, Text(1, char(k)));
            ++count;
        }
    }
    // Places never typed in keep what they held on entry, so the field must come in blank for this
    // to leave the typed text alone.
    field = TRIMEND(field);
    NEWLINE(d, 1);
}

}  // namespace morvath
