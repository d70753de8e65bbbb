// The DOS path services on any names: nothing resolves outside a drive's
// directory, and changing directory never leaves it.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fuzz_support.h"

using namespace morvath;

namespace {
const std::string& driveRoot() {
    static const std::string root = [] {
        std::string r = fuzz::scratchDirectory() + "/drive";
        std::filesystem::create_directories(r + "/BBS/NODE1");
        std::filesystem::create_directories(r + "/doors/News");
        fuzz::writeFile(r + "/BBS/NODE1/DOOR.SYS", "COM0:\r\n");
        fuzz::writeFile(r + "/MORVATH.CNF", ".\r\nBBS\r\n");
        std::filesystem::create_directory_symlink("/", r + "/escape");  // a link out is the sysop's to make
        return r;
    }();
    return root;
}

bool inside(const std::string& path, const std::string& root) {
    std::string p = std::filesystem::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p == root || p.rfind(root + "/", 0) == 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = driveRoot();
    fuzz::FakePc p(root);
    Dos& dos = p.pc->dos;
    // The input is a few names split at newlines: each is tried as a path and
    // as a directory to change to.
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int k = 0; k < 8 && start <= all.size(); ++k) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string name = all.substr(start, end - start);
        start = end + 1;
        if (std::optional<std::string> host = dos.hostPath(name)) {
            if (!inside(*host, root)) std::abort();
        }
        dos.changeDirectory(name);
        std::string cwd = dos.currentDirectory(dos.currentDrive());
        if (std::optional<std::string> here = dos.hostPath(".")) {
            if (!inside(*here, root)) std::abort();
        }
        if (cwd.find("..") != std::string::npos) std::abort();
    }
    return 0;
}
