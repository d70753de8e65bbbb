// The drop-file reader (DOOR.SYS and DOOR32.SYS, told apart by content) on any
// bytes: the session it fills keeps its invariants.
#include "fuzz_support.h"
#include "startup/readers.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    if (!fuzz::linesOf(data, size, lines)) return 0;
    DoorSession s;
    fillFromDropFile(s, lines, "Sysop");
    if (s.localMode != (s.comPort == 0 ? 1 : 0)) std::abort();
    if (s.ansiGraphics != 0 && s.ansiGraphics != 1) std::abort();
    if (!s.firstName.empty() && s.firstName[0] >= 'a' && s.firstName[0] <= 'z') std::abort();
    if (s.door32 && s.pageLength != 24) std::abort();
    // The same lines through the door's own reader give the same record.
    fuzz::FakePc p(fuzz::scratchDirectory());
    StartFile f;
    f.readable = true;
    f.lines = lines;
    p.door->cfg.dropFile = &f;
    p.door->cfg.sysopName = "Sysop";
    if (READDOOR(*p.door) != 0) std::abort();
    if (p.door->s.userName != s.userName || p.door->s.comPort != s.comPort) std::abort();
    return 0;
}
