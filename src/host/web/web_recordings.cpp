/*
 * Lists the .cast files of one directory and turns a chosen one into replay JSON. plainCastName
 * gates both paths: list skips names it rejects, and replay refuses them before building a path.
 * replay then opens the file, checks the open descriptor, and either answers from parsed_ or reads
 * the text, has replayJson convert it and keeps the result.
 */
#include "host/web/web_recordings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/web/web_screens.h"

namespace morvath::web {

namespace {

constexpr size_t kMaxKept = 4;  // parsed replays kept

int64_t modifiedNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

}  // namespace

// The permitted characters leave out the slash, so a name joined to the directory cannot lead
// outside it. Six characters is the shortest fit, one before the ending, as in "a.cast".
bool plainCastName(const std::string& name) {
    if (name.size() < 6 || name.size() > 200 || name[0] == '.' || name.compare(name.size() - 5, 5, ".cast") != 0)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

std::vector<std::string> Recordings::list() const {
    std::vector<std::string> names;
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return names;
    DIR* d = fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return names;
    }
    // From here d owns dfd, so closedir closes both. Files over the size cap are still listed;
    // replay is what turns them down.
    while (dirent* e = readdir(d)) {
        struct stat st {};
        if (plainCastName(e->d_name) && fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    // Sorting through reverse iterators gives descending order, so the cut below drops the names
    // that sort lowest.
    std::sort(names.rbegin(), names.rend());
    if (names.size() > kMaxListed) names.resize(kMaxListed);
    return names;
}

std::string Recordings::replay(const std::string& name, std::string* why) {
    if (!plainCastName(name)) {
        *why = "no such recording";
        return {};
    }
    std::string path = dir_ + "/" + name;
    // Not followed if a link; a FIFO opened without waiting, then refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // The checks use the open descriptor, not the path, so the file examined is the file read even
    // if the name is replaced meanwhile.
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = fd < 0 && errno != ELOOP ? "no such recording" : "not a recording (not a plain file)";
        if (fd >= 0) ::close(fd);
        return {};
    }
    if (uint64_t(st.st_size) > kMaxRecordingBytes) {
        ::close(fd);
        *why = "too long to replay here (over " + std::to_string(kMaxRecordingBytes >> 20) +
               " MiB): play it with asciinema";
        return {};
    }
    auto it = parsed_.find(name);
    // All four values must match; a changed or replaced file is parsed again and overwrites its
    // entry.
    if (it != parsed_.end() && it->second.device == uint64_t(st.st_dev) && it->second.inode == uint64_t(st.st_ino) &&
        it->second.size == uint64_t(st.st_size) && it->second.modifiedNs == modifiedNs(st)) {
        ::close(fd);
        return it->second.json;
    }
    std::string text;
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // An error or an early end of file stops the reading, and what arrived so far is replayed.
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    Parsed p{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), modifiedNs(st), replayJson(text)};
    // Room is made only for a new name, and the entry whose name sorts first goes, however
    // recently it was used.
    if (parsed_.size() >= kMaxKept && !parsed_.count(name)) parsed_.erase(parsed_.begin());
    parsed_[name] = p;
    return p.json;
}

}  // namespace morvath::web
