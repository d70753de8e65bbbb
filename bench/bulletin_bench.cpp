// Bulletin bytes per second through the door's output path (one DPRINT per
// byte, as the main flow sends it) onto the headless local screen.
//   bulletin_bench [megabytes]   (default 1)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/news_door.h"
#include "drivers/console.h"
#include "platform/pc.h"
#include "startup/door.h"

using namespace morvath;

static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
    size_t size = size_t(megabytes * 1024 * 1024);

    // Real art, repeated: every fixture up to its Ctrl-Z, so no SAUCE or Ctrl-Z cuts the file short.
    std::string art;
    for (auto& e : std::filesystem::directory_iterator(MORVATH_SOURCE_DIR "/tests/fixtures/ansi")) {
        if (e.path().extension() == ".md") continue;
        std::string b = readFile(e.path());
        art += b.substr(0, b.find('\x1a'));
    }
    std::string bulletin;
    while (bulletin.size() < size) bulletin += art;
    bulletin.resize(size);

    std::string dir = (std::filesystem::temp_directory_path() / "morvath-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    std::ofstream(dir + "/MORVATH.ANS", std::ios::binary) << bulletin;

    FakeClock clock;
    DosConfig config;
    config.drives = {{'C', dir}};
    Pc pc(clock, config);
    Door door(pc);
    door.s.localMode = 1;
    door.s.ansiGraphics = 1;
    door.s.crlf = "\r\n";
    SETLOCAL(door, &door.s.localMode);

    auto t0 = std::chrono::steady_clock::now();
    sendBulletin(door);
    auto t1 = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("bulletin: %zu bytes in %.3f s = %.2f MB/s (%.0f bytes/s), %llu port accesses\n",
                size, seconds, size / seconds / 1e6, size / seconds,
                (unsigned long long)pc.machine.portAccesses());
    std::filesystem::remove_all(dir);
    return 0;
}
