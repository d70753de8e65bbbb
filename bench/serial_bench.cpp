// The built door sending a 1 MiB bulletin to a caller on a local TCP socket
// (connect:), against a plain copy of the same file to a socket in the same run,
// and the time from starting the door to the caller's first byte.
//   serial_bench [megabytes] [runs]   (default 1 and 5; medians are printed)
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "serial_caller.h"

using namespace morvath::caller;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int listener(uint16_t* port) {
    int lsn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lsn, 1) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return lsn;
}

int acceptOne(int lsn) {
    pollfd p{lsn, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return -1;
    return accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
}

// A plain copy: a child process reads the file in 64 KiB blocks and writes them
// to a TCP socket; the time until the reader has every byte.
double plainCopy(const std::string& path, size_t size) {
    uint16_t port;
    int lsn = listener(&port);
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(1);
        int f = ::open(path.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t r; (r = ::read(f, buf, sizeof buf)) > 0;) {
            for (ssize_t off = 0; off < r;) {
                ssize_t w = ::write(s, buf + off, size_t(r - off));
                if (w <= 0) _exit(1);
                off += w;
            }
        }
        _exit(0);
    }
    int fd = acceptOne(lsn);
    close(lsn);
    std::vector<char> buf(1 << 16);
    size_t got = 0;
    for (ssize_t r; got < size && (r = ::read(fd, buf.data(), buf.size())) > 0;) got += size_t(r);
    auto t1 = Clock::now();
    close(fd);
    waitpid(pid, nullptr, 0);
    return seconds(t1 - t0);
}

struct DoorRun {
    double firstByte = 0;  // start of the door to the caller's first byte
    double bulletin = 0;   // first byte to the end of the bulletin (the prompt after it)
    double total = 0;
    bool ok = false;
};

DoorRun doorRun(const std::string& dir, size_t bulletinSize) {
    uint16_t port;
    int lsn = listener(&port);
    RunningDoor door;
    startDoor(door, MORVATH_BINARY, dir,
              {{"MORVATH_COM1", "connect:127.0.0.1:" + std::to_string(port)}, {"MORVATH_COM2", "none"},
               {"MORVATH_COM3", "none"}, {"MORVATH_COM4", "none"}, {"MORVATH_CONSOLE", "none"}},
              nullptr);
    int fd = acceptOne(lsn);
    close(lsn);
    DoorRun run;
    if (fd < 0) return run;
    std::string got;
    got.reserve(bulletinSize + 4096);
    std::vector<char> buf(1 << 16);
    Clock::time_point first{}, bulletinEnd{};
    size_t prompts = 0, keys = 0, scanFrom = 0;
    bool ended = false;
    for (;;) {
        if (!ended) ended = door.poll();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ended ? 0 : 50) <= 0) {
            if (ended) break;
            continue;
        }
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0) break;
        if (got.empty()) first = Clock::now();
        got.append(buf.data(), size_t(r));
        // The first Press Any Key prompt follows the bulletin; the caller answers each.
        for (size_t at; (at = got.find(kAnyKeyPrompt, scanFrom)) != std::string::npos;) {
            if (++prompts == 1) bulletinEnd = Clock::now();
            scanFrom = at + 1;
        }
        if (got.size() >= kAnyKeyPrompt.size()) scanFrom = std::max(scanFrom, got.size() - kAnyKeyPrompt.size() + 1);
        while (keys < prompts && ::write(fd, "x", 1) == 1) ++keys;
    }
    door.wait();
    auto end = Clock::now();
    close(fd);
    run.ok = door.status == 0 && bulletinEnd != Clock::time_point{};
    run.firstByte = seconds(first - door.started);
    run.bulletin = seconds(bulletinEnd - first);
    run.total = seconds(end - door.started);
    return run;
}

std::string readFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    size_t size = size_t(megabytes * 1024 * 1024);

    // Real art, repeated: every fixture up to its Ctrl-Z.
    std::string art;
    for (auto& e : std::filesystem::directory_iterator(MORVATH_SOURCE_DIR "/tests/fixtures/ansi")) {
        if (e.path().extension() == ".md") continue;
        std::string b = readFileBytes(e.path());
        art += b.substr(0, b.find('\x1a'));
    }
    std::string bulletin;
    while (bulletin.size() < size) bulletin += art;
    bulletin.resize(size);

    std::string dir = (std::filesystem::temp_directory_path() / "morvath-serial-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    writeFile(dir + "/MORVATH.CNF", ".\r\nBench BBS\r\n");
    writeFile(dir + "/DOOR.SYS", dropFile());
    writeFile(dir + "/MORVATH.ANS", bulletin);
    writeFile(dir + "/MORVATH.TXT", "News.\r\n");

    std::vector<double> copy, door, first;
    for (int i = 0; i < runs; ++i) {
        copy.push_back(plainCopy(dir + "/MORVATH.ANS", size));
        DoorRun r = doorRun(dir, size);
        if (!r.ok) {
            std::fprintf(stderr, "serial_bench: the door run failed\n");
            return 1;
        }
        door.push_back(r.bulletin);
        first.push_back(r.firstByte);
    }
    double c = median(copy), d = median(door), f = median(first);
    std::printf("bulletin %zu bytes to a caller on a local TCP socket (connect:), median of %d runs\n", size, runs);
    std::printf("  door:       %8.3f s  %12.0f bytes/s\n", d, size / d);
    std::printf("  plain copy: %8.3f s  %12.0f bytes/s\n", c, size / c);
    std::printf("  ratio (copy speed / door speed): %.1f\n", d / c);
    std::printf("time from starting the door to the caller's first byte: %.1f ms\n", f * 1000);
    std::filesystem::remove_all(dir);
    return 0;
}
