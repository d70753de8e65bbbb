// What the benchmarks of the built door share: files, failing loudly, a copy of
// the sample BBS with its caller on COM1, medians, what a running door costs.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace morvath::bench {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each benchmark names itself once, for its messages.
inline const char*& benchName() {
    static const char* name = "bench";
    return name;
}

[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", benchName(), why.c_str());
    std::exit(1);
}

// A fresh copy of examples/demo-bbs in a temporary directory, its DOOR.SYS naming COM1:.
inline fs::path demoCopyOnCom1(const std::string& tag) {
    fs::path demo = fs::path(MORVATH_SOURCE_DIR) / "examples" / "demo-bbs";
    fs::path logon = fs::path(MORVATH_SOURCE_DIR) / "examples" / "demo-logon" / "DOOR.SYS";
    if (!fs::exists(demo / "MORVATH.CNF") || !fs::exists(logon)) fail("examples/demo-bbs is missing");
    std::string tmpl = (fs::temp_directory_path() / ("morvath-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) fail("mkdtemp failed");
    fs::path dir = tmpl;
    fs::copy(demo, dir, fs::copy_options::recursive);
    std::string drop = readFile(logon);
    drop.replace(0, drop.find('\r'), "COM1:");
    writeFile(dir / "DOOR.SYS", drop);
    return dir;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Time on a CPU of all the process's threads, from the scheduler's own count
// (nanoseconds, not clock ticks: an idle door uses far less than a tick in a run).
inline double cpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream in(readFile(task.path() / "schedstat"));
        unsigned long long ns = 0;
        in >> ns;
        total += double(ns) / 1e9;
    }
    return total;
}

// A field of /proc/PID/status or smaps_rollup, summed over the keys given (0 when absent).
inline long procFields(pid_t pid, const char* file, std::initializer_list<std::string> keys) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/" + file));
    std::string key;
    long total = 0;
    while (in >> key) {
        for (const std::string& k : keys) {
            long value = 0;
            if (key == k && in >> value) total += value;
        }
    }
    return total;
}

// Private_Clean + Private_Dirty, in KiB: what the process does not share.
inline long ussKiB(pid_t pid) { return procFields(pid, "smaps_rollup", {"Private_Clean:", "Private_Dirty:"}); }

// How often the process has gone to sleep and been woken.
inline long wakeUps(pid_t pid) { return procFields(pid, "status", {"voluntary_ctxt_switches:"}); }

}  // namespace morvath::bench
