// The bulletin path against libvterm, on the same bytes in the same run: the
// door's whole path from the file to a caller's socket and the local screen (one
// DPRINT per byte, as the main flow sends it), and libvterm's parser and screen
// layer fed the bytes in 4 KiB writes, in paired rounds (the door, then libvterm,
// round after round), so a noisy moment falls on both sides of one round. One
// line per case: "<case>: <median>x libvterm (spread <min>-<max>x ...)".
//   bulletin_bench [megabytes] [rounds] [block|real|news] [door|floor]   (default 2 MiB, 7 rounds, every case)
// "news" is the news text the viewer shows (paging off), not a bulletin.
// "door" runs the door's side alone, once: for callgrind, whose count per byte is
// the difference of two sizes' counts divided by the difference of the sizes.
// "floor" runs, once, the plain loop the door's path is measured against: the
// same file read, parsed into cells and written to the socket, without the PC.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

#include "news/news_door.h"
#include "viewer/showfile.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "host/services/host_clock.h"
#include "host/lines/line.h"
#include "host/services/posix_file_system.h"
#include "pc/dos/ansi_console.h"
#include "pc/dos/dos_files.h"
#include "pc/machine/uart.h"
#include "pc/pc.h"
#include "session/door.h"
#ifdef MORVATH_HAVE_VTERM
#include <vterm.h>
#endif

using namespace morvath;
using morvath::bench::median;
using morvath::bench::readFile;
using Wall = std::chrono::steady_clock;


static std::string repeated(const std::string& unit, size_t size) {
    std::string s;
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

// Block art: colour changes, CP437 shades and blocks, full rows, line ends.
static std::string blockArt() {
    std::string a;
    const char* colours[] = {"\x1b[0;31;44m", "\x1b[1;33;40m", "\x1b[0;36m", "\x1b[1;37;41m"};
    for (int row = 0; row < 24; ++row) {
        for (int col = 0; col < 79; col += 8) {
            a += colours[(row + col / 8) % 4];
            a += "\xdb\xdb\xb2\xb1\xb0\xdc\xdf\xdb";
        }
        a += "\r\n";
    }
    return a;
}

// A news text: the demo's, again and again, with the mark that turns pages off.
static std::string newsText(size_t size) {
    std::string news = readFile(MORVATH_SOURCE_DIR "/examples/demo-bbs/MORVATH.TXT");
    return "{" + repeated(news.substr(0, news.find('\x1a')), size - 1);
}

// Real art: every fixture up to its Ctrl-Z, so no SAUCE or Ctrl-Z cuts the file short.
static std::string realArt() {
    std::string art;
    for (auto& e : std::filesystem::directory_iterator(MORVATH_SOURCE_DIR "/tests/fixtures/ansi")) {
        if (e.path().extension() == ".md" || e.path().extension() == ".txt") continue;
        std::string b = readFile(e.path());
        art += b.substr(0, b.find('\x1a'));
    }
    return art;
}

// Seconds for the door to send the bulletin to a caller on a socket (read as it
// comes by another thread) and show it on the headless local screen.
// news: the bytes are the news text instead, shown by the viewer (without pages).
static double doorSeconds(const std::string& bulletin, bool news) {
    std::string dir = (std::filesystem::temp_directory_path() / "morvath-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::exit(1);
    std::ofstream(dir + (news ? "/MORVATH.TXT" : "/MORVATH.ANS"), std::ios::binary) << bulletin;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
    std::atomic<size_t> got{0};
    std::thread reader([&] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = ::read(sv[1], buf, sizeof buf)) > 0) got += size_t(n);
    });

    HostClock clock;
    DosConfig config;
    config.drives = {{'C', dir}};
    config.fileSystem = std::make_shared<PosixFileSystem>();
    double seconds;
    {
        Pc pc(clock, config);
        std::string why;
        pc.adopt(std::make_unique<Uart>(pc.machine, 0x3F8, 4, openLine("fd:" + std::to_string(sv[0]), &why)));
        Door door(pc);
        door.s.ansiGraphics = 1;
        door.s.crlf = "\r\n";
        SETLOCAL(door, &door.s.localMode);
        if (COMOPEN(door, 0, 19200, 0, 0) != 0 || COMPARAM(door, 0, 8) != 0) std::exit(1);
        auto t0 = Wall::now();
        if (news)
            SHOWFILE(door, "MORVATH.TXT");
        else
            sendBulletin(door);
        COMCLOSE(door);
        pc.dos.closeAll();
        seconds = std::chrono::duration<double>(Wall::now() - t0).count();
    }  // the line is handed back: what it still held goes out
    shutdown(sv[1], SHUT_RD);
    ::close(sv[0]);
    reader.join();
    ::close(sv[1]);
    std::filesystem::remove_all(dir);
    if (got < bulletin.size() / 2) std::fprintf(stderr, "bulletin_bench: the caller got %zu bytes\n", size_t(got));
    return seconds;
}

// The floor: the same work without the PC, the door or the model. The file read
// in blocks, each byte parsed into 80x25 cells by the door's own ANSI interpreter
// and screen, each block written to the socket whole.
static double floorSeconds(const std::string& bulletin) {
    std::string dir = (std::filesystem::temp_directory_path() / "morvath-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::exit(1);
    std::string path = dir + "/MORVATH.ANS";
    std::ofstream(path, std::ios::binary) << bulletin;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::exit(1);
    std::thread reader([&] {
        char buf[1 << 16];
        while (::read(sv[1], buf, sizeof buf) > 0) {
        }
    });
    auto t0 = Wall::now();
    {
        TextScreen screen;
        AnsiConsole console(screen);
        std::string why;
        PosixFileSystem files;
        uint16_t dosError = 0;
        auto data = files.open(path, 0, dosError, &why);
        if (!data) std::exit(1);
        HostFile file(std::move(data));
        uint8_t block[4096];
        for (size_t n; (n = file.readBlock(block, sizeof block)) > 0;) {
            for (size_t i = 0; i < n; ++i) console.write(block[i]);
            for (size_t done = 0; done < n;) {
                ssize_t w = ::write(sv[0], block + done, n - done);
                if (w <= 0) std::exit(1);
                done += size_t(w);
            }
        }
    }
    double seconds = std::chrono::duration<double>(Wall::now() - t0).count();
    ::close(sv[0]);
    reader.join();
    ::close(sv[1]);
    std::filesystem::remove_all(dir);
    return seconds;
}

#ifdef MORVATH_HAVE_VTERM
static double vtermSeconds(const std::string& bytes) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    auto t0 = Wall::now();
    for (size_t i = 0; i < bytes.size(); i += 4096)
        vterm_input_write(vt, bytes.data() + i, std::min<size_t>(4096, bytes.size() - i));
    double seconds = std::chrono::duration<double>(Wall::now() - t0).count();
    vterm_free(vt);
    return seconds;
}
#endif

int main(int argc, char** argv) {
    size_t size = size_t((argc > 1 ? std::atof(argv[1]) : 2.0) * 1024 * 1024);
    int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
    std::string only = argc > 3 ? argv[3] : "";
    std::string alone = argc > 4 ? argv[4] : "";
    bool doorOnly = alone == "door", floorOnly = alone == "floor";
    struct Case {
        const char* name;
        std::string bytes;
        bool news;
    } cases[] = {{"block art", repeated(blockArt(), size), false},
                 {"real art", repeated(realArt(), size), false},
                 {"news text", newsText(size), true}};
    for (const Case& c : cases) {
        if (!only.empty() && std::string(c.name).rfind(only, 0) != 0) continue;
        if (floorOnly) {
            double floor = floorSeconds(c.bytes);
            std::printf("%s: floor %.1f MB/s (%zu bytes, one run)\n", c.name, double(c.bytes.size()) / floor / 1e6,
                        c.bytes.size());
            continue;
        }
        if (doorOnly) {
            double door = doorSeconds(c.bytes, c.news);
            std::printf("%s: door %.1f MB/s (%zu bytes, one run)\n", c.name, double(c.bytes.size()) / door / 1e6,
                        c.bytes.size());
            continue;
        }
        std::vector<double> doors, ratios;
        for (int r = 0; r < rounds; ++r) {
            double door = doorSeconds(c.bytes, c.news);
            doors.push_back(door);
#ifdef MORVATH_HAVE_VTERM
            ratios.push_back(vtermSeconds(c.bytes) / door);
#endif
        }
        double mbps = double(c.bytes.size()) / median(doors) / 1e6;
#ifdef MORVATH_HAVE_VTERM
        auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%s: %.2fx libvterm (spread %.2f-%.2fx over %d paired rounds; door %.1f MB/s, %zu bytes)\n",
                    c.name, median(ratios), *low, *high, rounds, mbps, c.bytes.size());
#else
        std::printf("%s: door %.1f MB/s (%zu bytes, median of %d; build with libvterm-dev for the ratio)\n", c.name,
                    mbps, c.bytes.size(), rounds);
#endif
    }
    return 0;
}
