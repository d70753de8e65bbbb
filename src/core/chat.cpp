/*
 * Runs the live chat between sysop and caller. DOCHAT polls the keyboard and the serial line in
 * turn and passes each key worth echoing to CHATKEY, which shows it and collects the current word
 * in chatWord. Once a line is full, WRAPWORD carries that word to the next one. Both sides share
 * one column and one word, kept in the session, so DOCHAT sets these up before the first key.
 */
#include "core/chat.h"

#include "core/keys.h"
#include "core/output.h"
#include "core/paging.h"
#include "core/time_accounting.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "session/door.h"

namespace morvath {

namespace {

constexpr int16_t kWrapColumn = 76;
constexpr size_t kWordSize = 90;
constexpr int16_t kBackspace = 8, kEnter = 13, kEsc = 27, kCtrlX = 24, kBlank = 32, kDel = 127;

const Text kGreeting = "\x1b[0;1;36m";  // bright cyan
const Text kSysop = "\x1b[0;1;32m";     // bright green
const Text kCaller = "\x1b[0;1;37m";    // bright white

bool ends(int16_t k) { return k == kEsc || k == kCtrlX; }
bool echoed(int16_t k) { return (k >= 32 && k <= 255) || k == kBackspace || k == kEnter; }

}  // namespace

void DOCHAT(Door& d) {
    DoorSession& s = d.s;
    AtFor at(d, "chat");
    const int16_t moreWas = s.moreEnabled;
    s.chatWord.assign(kWordSize, ' ');
    // While this is 1, GETKEY leaves lower case alone, F10 starts no second chat and CHATKEY lets
    // Backspace erase.
    s.chatActive = 1;
    d.chat.wrapColumn = kWrapColumn;
    s.chatColumn = 0;
    s.wrapPos = 0;
    s.moreEnabled = 0;

    TIMCRED(d, 1);
    ANSIOUT(d, kGreeting);
    DPRINT(d, s.crlf + s.crlf + "Hi, This is " + s.sysopName + s.crlf, 1, 1);

    int16_t key = 0;
    bool callerCut = false;
    while (!ends(key)) {
        // The host's hang-up request, or a caller who has gone, even while both sides are silent.
        CARRCHK(d);
        if (KEYHIT(d) != 0) {
            callerCut = false;
            ANSIOUT(d, kSysop);
            while (KEYHIT(d) != 0) {
                key = GETKEY(d);
                if (ends(key)) break;
                if (echoed(key)) CHATKEY(d, key);
            }
        }
        if (s.localMode == 0 && COMEMPTY(d) == 0) {
            // What waited when the run began, then the sysop's keyboard again: a
            // caller who floods the chat never holds the sysop's Esc and hot keys.
            if (!callerCut) ANSIOUT(d, kCaller);  // a run cut short goes on in its colour
            for (uint16_t n = receiveWaiting(d); n > 0 && COMEMPTY(d) == 0; --n) {
                key = COMGETC(d);
                if (echoed(key)) CHATKEY(d, key);
            }
            callerCut = COMEMPTY(d) == 0;
        }
    }

    s.chatActive = 0;
    // IDLECHK measures silence from this time; left stale, a chat of more than 240 seconds would
    // count as silence.
    s.lastActivity = GETTIME(d);
    TIMCRED(d, 0);
    ANSIOUT(d, colour::kNormal);
    s.moreEnabled = moreWas;
    s.chatWord.clear();
}

// wrapPos is the 1-based slot in chatWord for the next letter; 0 means no word start is known on
// this line.
void CHATKEY(Door& d, int16_t& key) {
    DoorSession& s = d.s;
    const int16_t wrapColumn = d.chat.wrapColumn;
    if (wrapColumn != 0) {
        if (key == kBlank) {
            s.chatWord.assign(kWordSize, ' ');
            s.wrapPos = 1;
            if (s.chatColumn >= wrapColumn) {  // a blank on a full line ends it
                s.wrapPos = 0;
                key = kEnter;
                // Column 0 sends the new Enter through the plain echo below instead of into
                // WRAPWORD.
                s.chatColumn = 0;
            }
        }
        if (key != kBlank && key != kBackspace && key != kDel && s.wrapPos != 0 &&
            size_t(s.wrapPos) <= s.chatWord.size()) {
            s.chatWord[size_t(s.wrapPos - 1)] = char(key);
            ++s.wrapPos;
        }
    }

    if (key == kBackspace || key == kDel) {
        if (s.chatActive == 1 && s.chatColumn > 0) {
            BACKSPC(d, 1);
            --s.chatColumn;
            // Erasing the blank before a word takes wrapPos from 1 to 0, so tracking stops until
            // the next blank.
            if (s.wrapPos != 0) --s.wrapPos;
        }
    } else if (wrapColumn != 0 && s.chatColumn >= wrapColumn) {
        d.chat.hardBreak = s.wrapPos == 0 ? 1 : 0;
        // With no word to move, the key alone starts the next line: wrapPos 2 gives WRAPWORD a
        // length of 1.
        if (s.wrapPos == 0) {
            s.chatWord[0] = char(key);
            s.wrapPos = 2;
        }
        WRAPWORD(d);
    } else {
        DOOROUT(d, Text(1, char(key)));
        ++s.chatColumn;
    }

    if (key == kEnter) {
        DOOROUT(d, "\n");
        s.chatColumn = 0;
        s.wrapPos = 0;
        MORECHK(d);
    }
}

void WRAPWORD(Door& d) {
    DoorSession& s = d.s;
    const size_t length = size_t(s.wrapPos - 1);
    Text word = s.chatWord.substr(0, length);
    if (d.chat.hardBreak == 0) {
        // The word already holds the key that is not yet echoed, so the extra erase removes the
        // blank before it. With five letters shown up to column 76, the sixth makes length 6: five
        // letters and the blank go, and six letters open the new line.
        for (size_t i = 0; i < length; ++i) DOOROUT(d, "\b \b");
    }
    d.chat.hardBreak = 0;
    DOOROUT(d, s.crlf);
    DOOROUT(d, word);
    ++s.lineCount;
    s.chatColumn = int16_t(length);
    s.wrapPos = 0;
    s.chatWord.assign(kWordSize, ' ');
}

}  // namespace morvath
