// The whole door on a stepped clock, fed a script: caller bytes, sysop keys, a
// line that stops taking output for a while, time jumps, a hang-up or a stop
// signal. Every session ends with status 0 or 4 and every file closed.
#include <array>
#include <filesystem>

#include "news/news_door.h"
#include "fuzz_support.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "pc/machine/uart.h"

using namespace morvath;

namespace {

// Returns an empty string when the file can't be opened, so a missing demo file becomes an empty
// bulletin file in the door directories instead of stopping the run.
std::string readAll(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Two door directories: an ANSI caller and a plain one, three minutes each.
const std::string& doorDir(bool ansi) {
    // The first call builds both directories, whichever one is asked for; later inputs in the same
    // process reuse them.
    static const std::array<std::string, 2> dirs = [] {
        std::string base = fuzz::scratchDirectory();
        std::string demo = MORVATH_SOURCE_DIR "/examples/demo-bbs/";
        std::string out[2];
        for (int a = 0; a < 2; ++a) {
            out[a] = base + (a ? "/ansi" : "/plain");
            std::filesystem::create_directories(out[a]);
            fuzz::writeFile(out[a] + "/MORVATH.CNF", "C:\\\r\nFuzz BBS\r\n");
            std::string drop;
            const char* lines[] = {"COM1:", "19200", "8", "1", "N", "Y", "N", "N", "N", "JOHN SMITH", "Here",
                                   "1", "2", "PW", "10", "1", "01-01-2026", "0", "3", a ? "GR" : "NG", "24"};
            for (const char* l : lines) drop += std::string(l) + "\r\n";
            // Carries on the line numbering after the 21 above, adding 14 zero lines to make 35.
            for (int i = 22; i <= 35; ++i) drop += "0\r\n";
            fuzz::writeFile(out[a] + "/DOOR.SYS", drop);
            for (const char* f : {"MORVATH.ANS", "MORVATH.ASC", "MORVATH.TXT"})
                fuzz::writeFile(out[a] + "/" + f, readAll(demo + f));
        }
        return std::array<std::string, 2>{out[0], out[1]};
    }();
    return dirs[ansi ? 1 : 0];
}

// The script picks a key with k % 16, so the table has to keep 16 entries: with fewer the index
// would run past the end, with more the extra keys would never be pressed.
constexpr uint16_t kKeys[] = {
    keyWord(scan::kF5, 0),   keyWord(scan::kF8, 0),   keyWord(scan::kF10, 0), keyWord(0x47, 0),
    keyWord(0x4F, 0),        keyWord(0x51, 0),        keyWord(0x48, 0),       keyWord(0x50, 0),
    keyWord(scan::kEsc, 27), keyWord(scan::kEnter, 13), keyWord(0x15, 'y'),  keyWord(0x31, 'n'),
    keyWord(0x2E, 'c'),      keyWord(0x13, 'r'),      keyWord(0x39, ' '),     keyWord(0x2D, 'x'),
};

}  // namespace

// The lowest bit of the first byte picks the directory. The rest is the script, read one operation
// at a time whenever the door waits on the clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz::FakePc p(doorDir(data[0] & 1));
    auto owned = std::make_unique<MemoryLine>();
    // Taken before the line is moved into the Uart, because the script still has to feed it and
    // hang it up.
    MemoryLine* line = owned.get();
    p.pc->adopt(std::make_unique<Uart>(p.pc->machine, 0x3F8, 4, std::move(owned)));
    size_t at = 1;
    // -1 marks the end of the script, which no byte value from 0 to 255 can be mistaken for.
    auto next = [&]() -> int { return at < size ? data[at++] : -1; };
    p.clock.onWait = [&] {
        int op = next();
        if (op < 0) {  // the script is played: the caller hangs up, so every run ends soon
            line->hangUp();
            return;
        }
        switch (op % 8) {
            case 0: {
                int n = next();
                std::string bytes;
                // Up to 15 bytes: a count byte of 35 asks for 3. Fewer are fed if the script runs
                // out first.
                for (int i = 0; i < (n < 0 ? 0 : n % 16); ++i) {
                    int b = next();
                    if (b >= 0) bytes.push_back(char(b));
                }
                line->feed(bytes);
                break;
            }
            case 1: {
                int k = next();
                if (k >= 0) p.pc->keyboard.push(kKeys[k % 16]);
                break;
            }
            case 2: line->setWriteRoom(0); break;
            case 3: line->unlimitedWriteRoom(); break;
            // Jumps 0 to 63 seconds; at the end of the script, -1 masks to 63.
            case 4: p.clock.advanceSeconds(next() & 0x3F); break;
            case 5: line->hangUp(); break;
            case 6: p.pc->machine.requestHangup(); break;
            // Operation 7 lets the wait pass with nothing happening.
            default: break;
        }
    };
    int status = runNewsDoor(*p.door);
    if (status != 0 && status != 4) std::abort();
    if (p.pc->dos.openFileCount() != 0) std::abort();
    return 0;
}
