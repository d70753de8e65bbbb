// Shared pieces of the fuzz targets: a PC on a fake clock over a directory, and
// text read from bytes as DOS reads text files.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos/dos_files.h"
#include "host/services/posix_file_system.h"
#include "pc/machine/clock.h"
#include "pc/pc.h"
#include "session/door.h"

namespace morvath::fuzz {

// The lines of bytes as the start reads a text file (through a memory file).
inline bool linesOf(const uint8_t* data, size_t size, std::vector<std::string>& lines) {
    int fd = memfd_create("morvath-fuzz", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool ok = size == 0 || ::write(fd, data, size) == ssize_t(size);
    std::string why;
    PosixFileSystem files;
    ok = ok && readTextLines(files, "/proc/self/fd/" + std::to_string(fd), lines, why);
    ::close(fd);
    return ok;
}

// A directory made once per process (removed at exit), for targets that need
// files: in TMPDIR, as the tests make theirs.
inline const std::string& scratchDirectory() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        std::string tmpl = base + "/morvath-fuzz-XXXXXX";
        char* p = mkdtemp(tmpl.data());
        return std::string(p ? p : base);
    }();
    return dir;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A PC whose C: is dir, on a clock that moves only by its waits; no shell.
struct FakePc {
    FakeClock clock;
    std::unique_ptr<Pc> pc;
    std::unique_ptr<Door> door;
    explicit FakePc(const std::string& dir) {
        DosConfig c;
        c.drives = {{'C', dir}};
        c.startDrive = 'C';
        c.shell = "";  // F5 finds no interpreter: no process is started while fuzzing
        c.fileSystem = std::make_shared<PosixFileSystem>();
        pc = std::make_unique<Pc>(clock, std::move(c));
        door = std::make_unique<Door>(*pc);
    }
};

}  // namespace morvath::fuzz
