/*
 * Works out the caller's remaining minutes, ends the session when they run out, and refreshes the
 * status row's clock. TIMCRED brackets time that must not count, mode 1 first, and puts it in
 * timeAdjust, which TIMELEFT adds to the allowance. TIMELEFT may not return, since it can reach
 * LEAVE.
 */
#include "core/time_accounting.h"

#include <cmath>

#include "core/leave.h"
#include "core/output.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

namespace {

// Nearest whole minute; an exact half goes away from zero (0.5 -> 1, -0.5 -> -1),
// kept within the 16-bit range.
int16_t roundMinutes(double minutes) {
    double r = std::round(minutes);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return int16_t(r);
}

}  // namespace

void TIMELEFT(Door& d) {
    DoorSession& s = d.s;
    if (s.chatActive != 0) return;  // a chat is credited back when it ends
    if (s.localMode != 1 && s.warnState == 0) s.warnState = 1;
    int32_t now = GETTIME(d);
    s.lastTimeCheck = now;
    double granted = double(s.minutesAllowed) + double(s.timeAdjust);
    // With 30 minutes granted, 1770 seconds leave 0.5, rounded to 1; at 1771 the result is 0 and
    // the session ends.
    s.minutesLeft = roundMinutes(granted - double(now - s.sessionStart) / 60.0);
    if (s.minutesLeft <= 0) {
        beginClosingSends(d);
        ANSIOUT(d, colour::kAlarm);
        DOOROUT(d, s.msgTimeUp);
        ANSIOUT(d, colour::kNormal);
        d.endedBy = "time up";
        LEAVE(d);
    }
    if (s.minutesLeft <= 5 && s.warnState == 1) {
        // Set before the text goes out: a stalled send can re-enter through serveWhileSending, and
        // state 2 stops a second warning.
        s.warnState = 2;
        DOOROUT(d, s.msgTimeWarn);
    }
}

void CLOCKUPD(Door& d) {
    DoorSession& s = d.s;
    TimeState& t = d.time;
    int32_t now = GETTIME(d);
    // The first call only starts the 60-second interval.
    if (t.clockArmed == 0) {
        t.lastClockTime = GETTIME(d);
        t.clockArmed = 1;
        return;
    }
    if (s.statusUserShown == 0) return;  // another page is up: catch up when it is back
    if (now - t.lastClockTime < 60) return;
    t.lastClockTime = GETTIME(d);
    s.nowClock = d.pc.dos.timeText().substr(0, 5);
    uint16_t saved = GETCUR(d);
    SETCUR(d, kClockPosition);
    VIDWRITE(d, s.nowClock);
    SETCUR(d, saved);
}

void TIMCRED(Door& d, int16_t mode) {
    if (mode == 1) {
        d.time.creditStart = GETTIME(d);
        return;
    }
    int32_t now = GETTIME(d);
    // 90 seconds credit 2 minutes, 29 seconds none; the 32-bit sum is clamped before narrowing.
    int32_t adjust = d.s.timeAdjust + roundMinutes(double(now - d.time.creditStart) / 60.0);
    d.s.timeAdjust = adjust > 32767 ? int16_t(32767) : adjust < -32768 ? int16_t(-32768) : int16_t(adjust);
    TIMELEFT(d);
}

}  // namespace morvath
