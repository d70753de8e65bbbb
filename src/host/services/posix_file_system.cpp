#include "host/services/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/dos/dos_files.h"

namespace morvath {

namespace {

// Errors without a closer DOS code, EACCES and EISDIR among them, come out as access denied.
uint16_t dosErrorOf(int err) {
    switch (err) {
        case ENOENT: return doserr::kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return doserr::kPathNotFound;
        case EMFILE:
        case ENFILE: return doserr::kTooManyOpenFiles;
        default: return doserr::kAccessDenied;
    }
}

class PosixFileData : public FileData {
public:
    explicit PosixFileData(int fd) : fd_(fd) {}
    ~PosixFileData() override { ::close(fd_); }
    int64_t size() override {
        struct stat st {};
        return fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
    }
    // pread that retries interruptions and short reads.
    int64_t readAt(void* dst, size_t n, int64_t offset) override {
        // pread leaves the descriptor's own offset alone. End of file and a read error both end
        // the loop, so the count may fall short: 64 bytes asked at offset 80 of a 100-byte file
        // give 20, then 0, and 20 is returned.
        auto* p = static_cast<uint8_t*>(dst);
        size_t done = 0;
        while (done < n) {
            ssize_t r = pread(fd_, p + done, n - done, off_t(offset + int64_t(done)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += size_t(r);
        }
        return int64_t(done);
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<FileData> PosixFileSystem::open(const std::string& path, int accessMode, uint16_t& dosError,
                                                std::string* why) {
    static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    auto fail = [&](uint16_t code, const std::string& reason) -> std::unique_ptr<FileData> {
        dosError = code;
        if (why) *why = reason;
        return nullptr;
    };
    if (accessMode < 0 || accessMode > 2) return fail(doserr::kInvalidAccess, "invalid access mode");
    // c_str() would stop at the NUL, and a shorter name than the one asked for would be opened.
    if (path.find('\0') != std::string::npos) return fail(doserr::kFileNotFound, "No such file or directory");
    // Non-blocking so a FIFO cannot hold the door up; it is refused below anyway.
    int fd = ::open(path.c_str(), kFlags[accessMode] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        return fail(dosErrorOf(err), std::strerror(err));
    }
    struct stat st {};
    // Judged on the descriptor, so the answer is about the very object that was opened. A
    // directory opens read-only without error and is turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(doserr::kAccessDenied, dir ? "Is a directory" : "not a regular file");
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    dosError = 0;
    return std::make_unique<PosixFileData>(fd);
}

EntryKind PosixFileSystem::kind(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as missing, as does a path stat
    // cannot reach.
    if (stat(path.c_str(), &st) != 0) return EntryKind::Missing;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool PosixFileSystem::enterable(const std::string& path) {
    return kind(path) == EntryKind::Directory && access(path.c_str(), X_OK) == 0;
}

bool PosixFileSystem::list(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return true;
}

int64_t PosixFileSystem::modifiedMs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool PosixFileSystem::changeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string PosixFileSystem::currentDirectory() {
    char* p = getcwd(nullptr, 0);
    if (!p) return {};
    std::string s = p;
    std::free(p);
    return s;
}

std::string PosixFileSystem::canonical(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    // realpath needs every component to exist; otherwise the result is empty.
    if (!real) return {};
    std::string s = real;
    std::free(real);
    return s;
}

}  // namespace morvath
