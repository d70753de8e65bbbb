// The running door: the session record, the start-up configuration, and the
// state each module keeps for the life of the program, over the PC it runs on.
// Every routine takes the door first; a test builds a fresh one per case.
#pragma once
#include <vector>
#include <cstdint>

#include "pc/pc.h"
#include "session/com_state.h"
#include "session/session.h"

namespace morvath {

// Exit status of the program, so a BBS can log how the door ended.
enum ExitStatus : int {
    kExitLeave = 0,          // the goodbye: normal end, F8, time up, inactivity
    kExitNoConfig = 1,       // MORVATH.CNF could not be read
    kExitNoDropFile = 2,     // DOOR.SYS could not be read
    kExitNoPort = 3,         // the caller's port could not be opened
    kExitCarrierLost = 4,    // the caller hung up, or the BBS hung up or stopped the door
    kExitInternalError = 70  // a fault inside the door (reported on standard error)
};

struct TimeState {  // time accounting
    int16_t clockArmed = 0;
    int32_t lastClockTime = 0;
    int32_t creditStart = 0;
    // GETTIME's count: the wall clock read once, then the machine's steady clock,
    // so a step of the wall clock (a zone change, a time sync) is no time passed.
    int16_t countArmed = 0;
    int32_t countBase = 0;
    int64_t countBaseMs = 0;
};

struct ChatState {
    int16_t wrapColumn = 0;
    int16_t hardBreak = 0;  // CHATKEY to WRAPWORD: the full line has no word to move
};

// What the caller is at, and since when (the machine's clock), for the sysop
// looking from outside.
struct Activity {
    const char* what = "starting";
    int64_t sinceMs = 0;
};

struct Door {
    explicit Door(Pc& pc) : pc(pc), cursorRow(pc.machine.memory().place(BiosVideo::kDataAreaCursor + 1)) {}
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    Pc& pc;
    // The cursor's row where the BIOS keeps it (data area 0040:0051), as the
    // output primitive reads it once per byte.
    const uint8_t* cursorRow;
    DoorSession s;
    StartupConfig cfg;
    ComState com;
    int16_t* localFlag = nullptr;  // registered by SETLOCAL
    TimeState time;
    ChatState chat;
    int cnfFile = 0;
    int bulletinFile = 0;
    Activity activity;
    // How the session ended, in the log's words (set on each way out).
    const char* endedBy = "";
    // What the sysop should hear of once the session is over (a file missing).
    std::vector<Text> notes;
};

inline void nowAt(Door& d, const char* what) { d.activity = {what, d.pc.machine.clock().monotonicMs()}; }

// At something for a while (a prompt, the chat, the shell), then back to what was before.
class AtFor {
public:
    AtFor(Door& d, const char* what) : d_(d), was_(d.activity) { nowAt(d, what); }
    ~AtFor() { d_.activity = was_; }
    AtFor(const AtFor&) = delete;
    AtFor& operator=(const AtFor&) = delete;

private:
    Door& d_;
    Activity was_;
};

}  // namespace morvath
