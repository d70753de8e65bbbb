// What the benchmarks of the built door share: files, failing loudly, a copy of
// the sample BBS with its caller on COM1, medians.
#pragma once
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

}  // namespace morvath::bench
