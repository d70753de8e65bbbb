#include "core/keys.h"

#include <algorithm>

#include "console/drive.h"
#include "console/status.h"
#include "core/chat.h"
#include "core/leave.h"
#include "core/output.h"
#include "core/time_accounting.h"
#include "core/wait.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

namespace {

// A line for the sysop's screen alone, not counted for paging.
void localNote(Door& d, const Text& text) {
    int16_t saved = d.s.localMode;
    setLocalMode(d, 1);
    DOOROUT(d, text + d.s.crlf);
    setLocalMode(d, saved);
}

int16_t foldCase(const DoorSession& s, int16_t k) {
    if (k >= 97 && k <= 122 && s.keepCase == 0 && s.chatActive == 0) return int16_t(k - 32);
    return k;
}

int16_t addMinutes(int16_t minutes, int delta) {
    int v = minutes + delta;
    return v > 32767 ? int16_t(32767) : v < -32768 ? int16_t(-32768) : int16_t(v);
}

// F5: the sysop goes to the command interpreter; the time there is given back.
void dosShell(Door& d) {
    DoorSession& s = d.s;
    AtFor at(d, "shell");
    TIMCRED(d, 1);
    DPRINT(d, s.crlf + s.crlf + s.sysopName + " Has Exited To Dos, Please Wait ...", 1, 1);
    Text path = GETPATH(d);
    bool started = d.pc.dos.runShell() != -1;
    // Back where we were; when that place is gone (or was never known) we stay
    // where DOS is and tell the sysop after the screen is redrawn.
    PathBack back = restorePath(d, path);
    CLRALL(d);
    STATUS(d, status_page::kCaller);
    if (!started) localNote(d, "Could not start the command interpreter.");
    if (back != PathBack::kRestored) localNote(d, pathNote(d, back, path));
    s.lastActivity = GETTIME(d);
    TIMCRED(d, 0);
    DPRINT(d, s.crlf + "I'm Back!", 1, 1);
}

}  // namespace

namespace {

// The sysop's hot keys. True when k was one; result is what GETKEY gives for it.
bool hotKey(Door& d, int16_t k, int16_t& result) {
    DoorSession& s = d.s;
    result = 0;
    switch (k) {
        case key::kF5:
            dosShell(d);
            result = 13;
            return true;
        case key::kF8:
            s.moreEnabled = 0;  // the door is ending: no page prompt may hold up its message
            beginClosingSends(d);
            ANSIOUT(d, colour::kAlarm);
            DPRINT(d, s.crlf + s.crlf + "Returning You To The BBS", 1, 1);
            WAIT(d, 2);
            d.endedBy = "sent back to the BBS by the sysop (F8)";
            LEAVE(d);
        case key::kF10:
            if (s.chatActive != 0) return true;
            DOCHAT(d);
            result = 13;
            return true;
        case key::kHome:
            STATUS(d, status_page::kCaller);
            result = kStatusDrawn;
            return true;
        case key::kEnd:
            STATUS(d, status_page::kKeys);
            result = kStatusDrawn;
            return true;
        case key::kPgDn:
            STATUS(d, status_page::kDetails);
            result = kStatusDrawn;
            return true;
        case key::kUp:
            s.timeAdjust = addMinutes(s.timeAdjust, 5);
            return true;
        case key::kDown:
            s.timeAdjust = addMinutes(s.timeAdjust, -5);
            return true;
        default:
            return false;
    }
}

int16_t keyCode(uint16_t biosWord) {
    return (biosWord & 0xFF) != 0 ? int16_t(biosWord & 0xFF) : int16_t(256 + (biosWord >> 8));
}

}  // namespace

int16_t GETKEY(Door& d) {
    DoorSession& s = d.s;
    CLOCKUPD(d);
    TIMELEFT(d);

    // The caller first; its bytes are never hot keys.
    if (s.localMode == 0 && COMEMPTY(d) == 0) {
        int16_t b = COMGETC(d);
        if (b <= 0) return 0;
        if (s.keepCase != 0 || s.chatActive != 0) return b;
        return b >= 97 && b <= 122 ? int16_t(b - 32) : b;
    }

    if (KEYHIT(d) == 0) return 0;
    int16_t k = READKEY(d);
    if (k == 27) return 27;
    if (k == key::kCtrlF10) return key::kCtrlF10;
    int16_t result;
    if (hotKey(d, k, result)) return result;
    if (k == 0) return 0;
    k = foldCase(s, k);
    return k < 255 ? k : int16_t(0);  // the character 255 and other extended keys are dropped
}

namespace {

[[noreturn]] void noResponse(Door& d) {
    DoorSession& s = d.s;
    // The door is ending: the message's line end must not raise another page
    // prompt (with a page length of 1 it would, and wait four minutes more).
    s.moreEnabled = 0;
    beginClosingSends(d);
    ANSIOUT(d, colour::kAlarm);
    DPRINT(d, s.crlf + s.crlf + "No Response In 4 Minutes!", 1, 1);
    ANSIOUT(d, colour::kNormal);
    WAIT(d, 2);
    d.endedBy = "inactivity (no response in 4 minutes)";
    LEAVE(d);
}

}  // namespace

void IDLECHK(Door& d) {
    // The BBS hung up or stops the door, or the caller has gone: end now, not at
    // the next byte or four minutes later.
    CARRCHK(d);
    DoorSession& s = d.s;
    int32_t now = GETTIME(d);
    s.lastTimeCheck = now;
    if (now - s.lastActivity > 240) noResponse(d);
    TIMELEFT(d);
}

void serveWhileSending(Door& d) {
    DoorSession& s = d.s;
    CARRCHK(d);
    CLOCKUPD(d);
    TIMELEFT(d);
    // Silence counts from the last prompt, or from the start when none was asked yet.
    int32_t now = GETTIME(d);
    if (now - std::max(s.lastActivity, s.sessionStart) > 240) noResponse(d);
    // A hot key waiting at the front of the keyboard buffer is taken; any other key
    // stays there for whoever reads keys next.
    uint16_t word = KEYHIT(d);
    if (word == 0) return;
    int16_t k = keyCode(word);
    if (k == 27 || k == key::kCtrlF10 || k < 256) return;
    READKEY(d);
    int16_t ignored;
    hotKey(d, k, ignored);
}

}  // namespace morvath
