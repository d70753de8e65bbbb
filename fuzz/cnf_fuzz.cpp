// MORVATH.CNF on any bytes: READCNF reads it without fault and leaves the door
// in local mode.
#include "fuzz_support.h"
#include "startup/readers.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    if (!fuzz::linesOf(data, size, lines)) return 0;
    fuzz::FakePc p(fuzz::scratchDirectory());
    StartFile f;
    f.readable = true;
    f.lines = lines;
    p.door->cfg.cnfFile = &f;
    try {
        READCNF(*p.door, "MORVATH.CNF");
    } catch (const ProgramEnd&) {
        std::abort();  // a readable file never ends the program
    }
    if (p.door->s.localMode != 1) std::abort();
    if (!lines.empty() && p.door->s.dropFilePath != lines[0]) std::abort();
    return 0;
}
