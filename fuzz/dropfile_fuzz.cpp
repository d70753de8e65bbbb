// The drop-file readers (DOOR.SYS and DOOR32.SYS, told apart by content, and
// DORINFOn.DEF, by its name) on any bytes: the session they fill keeps its
// invariants, whether or not the start would take the file.
#include "fuzz_support.h"
#include "startup/readers.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    if (!fuzz::linesOf(data, size, lines)) return 0;
    // The first byte picks the name the file goes by.
    const char* names[] = {"DOOR.SYS", "DORINFO1.DEF", "dorinfo12.def"};
    std::string name = names[size > 0 ? data[0] % 3 : 0];
    std::string expected;
    (void)isDropFile(lines, &expected, name);
    DoorSession s;
    fillFromDropFile(s, lines, "Sysop", name);
    if (s.localMode != (s.comPort == 0 ? 1 : 0)) std::abort();
    if (s.ansiGraphics != 0 && s.ansiGraphics != 1) std::abort();
    if (!s.firstName.empty() && s.firstName[0] >= 'a' && s.firstName[0] <= 'z') std::abort();
    if (s.door32 && s.pageLength != 24) std::abort();
    // The same lines through the door's own reader give the same record.
    fuzz::FakePc p(fuzz::scratchDirectory());
    StartFile f;
    f.readable = true;
    f.lines = lines;
    f.path = name;
    p.door->cfg.dropFile = &f;
    p.door->cfg.sysopName = "Sysop";
    if (READDOOR(*p.door) != 0) std::abort();
    if (p.door->s.userName != s.userName || p.door->s.comPort != s.comPort) std::abort();
    return 0;
}
