/*
 * Counts output lines and, at the end of each page, stops for a keypress. MORECHK adds one line
 * per call, handles local hot keys and non-stop output, then shows a prompt chosen by moreStyle.
 * Answers are not returned: they are left in session flags such as abortOutput, nonStop and
 * redisplay, which the calling code has to act on. ANYKEY is the simpler prompt and changes none
 * of these flags itself.
 */
#include "core/paging.h"

#include "core/keys.h"
#include "core/output.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

namespace {

struct Prompt {
    Text ansi;
    Text plain;
    // Counts the trailing space but no escape codes. It must match the texts, because erase steps
    // back exactly this far: "Press [Any Key] To Continue " gives 28.
    int16_t width;  // visible columns
};

const Prompt kMore = {
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous\x1b[0m ",
    "MORE - [Y]es, [N]o, [C]ontinous ", 32};
const Prompt kMoreRedisplay = {
    "\x1b[1;31;40mMORE - \x1b[33m[\x1b[31mY\x1b[33m]es, [\x1b[31mN\x1b[33m]o, "
    "[\x1b[31mC\x1b[33m]ontinous, [\x1b[31mR\x1b[33m]edisplay\x1b[0m ",
    "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ", 45};
const Prompt kAnyKey = {"\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ",
                        "Press [Any Key] To Continue ", 28};

void show(Door& d, const Prompt& p) { DPRINT(d, d.s.ansiGraphics != 0 ? p.ansi : p.plain, 0, 0); }

// Back to the start of the prompt with the line cleared, in the normal colour.
void erase(Door& d, const Prompt& p) {
    if (d.s.ansiGraphics != 0)
        ANSIOUT(d, "\x1b[" + std::to_string(p.width) + "D\x1b[K");
    else
        BACKSPC(d, p.width);
    ANSIOUT(d, colour::kNormal);
}

// Keys that the sysop's hot keys start with, by scan code: Home, End, PgDn, PgUp, F1-F10.
bool hotKeyScan(uint8_t scanCode) {
    return scanCode == 71 || scanCode == 79 || scanCode == 81 || scanCode == 73 ||
           (scanCode >= 59 && scanCode <= 68);
}

bool moreAnswer(int16_t key, int16_t style) {
    return key == 13 || key == 'Y' || key == 'N' || key == 'C' || key == ' ' ||
           (key == 'R' && style == 1);
}

// Accepts printable ASCII, Ctrl-K, Ctrl-X and Enter; codes from 256 up, READKEY's form for
// function keys, do not count.
bool anyKeyAnswer(int16_t key) { return (key >= 32 && key <= 126) || key == 11 || key == 24 || key == 13; }

}  // namespace

void MORECHK(Door& d) {
    DoorSession& s = d.s;
    int16_t key = 0;
    s.lineCount = int16_t(s.lineCount + 1);

    // Hot keys during output; every other local key stays in the buffer.
    uint16_t waiting = KEYHIT(d);
    if (waiting != 0 && hotKeyScan(uint8_t(waiting >> 8))) key = GETKEY(d);

    if (s.lineCount < s.pageLength) return;
    s.lineCount = 0;
    // With a page length of 0 the test above lets every call through, so non-stop is set again
    // each time.
    if (s.pageLength == 0) s.nonStop = 1;

    if (s.nonStop != 0) {
        if (PEEKANY(d) != 0) {
            // Takes at most one key from each side per page; a caller's byte replaces the local
            // key, and anything but the two below is dropped.
            if (KEYHIT(d) != 0) key = READKEY(d);
            if (s.localMode == 0 && COMEMPTY(d) == 0) key = COMGETC(d);
            if (key == 11 || key == 24) s.nonStop = 0;  // Ctrl-K, Ctrl-X: back to pages
        }
    }
    // Tested again because Ctrl-K or Ctrl-X may just have cleared it, in which case the prompt
    // appears at once.
    if (s.nonStop != 0) return;

    s.lastActivity = GETTIME(d);
    if (s.moreEnabled == 0) return;

    CURSOR(d, 1);
    if (s.moreStyle != 0 && s.moreStyle != 1) {
        ANYKEY(d);
        CURSOR(d, 0);
        return;
    }
    const Prompt& prompt = s.moreStyle == 1 ? kMoreRedisplay : kMore;
    AtFor at(d, "MORE");
    show(d, prompt);
    do {
        IDLECHK(d);
        key = GETKEY(d);
    } while (!moreAnswer(key, s.moreStyle));
    erase(d, prompt);

    if (key == 'N') {
        NEWLINE(d, 1);
        s.abortOutput = 1;
        s.nonStop = 0;
    }
    if (key == 'C') s.nonStop = 1;
    if (key == 'R') s.redisplay = 1;
    CURSOR(d, 0);
}

void ANYKEY(Door& d) {
    AtFor at(d, "Press Any Key");
    show(d, kAnyKey);
    d.s.lastActivity = GETTIME(d);
    int16_t key;
    do {
        IDLECHK(d);
        key = GETKEY(d);
    } while (!anyKeyAnswer(key));
    erase(d, kAnyKey);
}

}  // namespace morvath
