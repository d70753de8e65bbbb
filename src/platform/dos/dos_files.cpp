/*
 * Opens host files for DOS-style access and reads them as text or as fixed-size records. Text goes
 * through a buffer and ends at the first Ctrl-Z or at the data length, which leaves out a trailing
 * SAUCE record; records are fetched straight from their offset. Both use positioned reads, so
 * neither disturbs the other's place. The data length is measured once, when the HostFile takes
 * over the descriptor.
 */
#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvath {

namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr int64_t kSauceSize = 128;
constexpr int64_t kCommentLine = 64;
constexpr int kCommentCountOffset = 104;
constexpr size_t kReadBuffer = 64 * 1024;

// pread that retries interruptions and short reads; returns the bytes read.
int64_t readAt(int fd, void* dst, size_t n, int64_t offset) {
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, p + done, n - done, off_t(offset + int64_t(done)));
        if (r < 0 && errno == EINTR) continue;
        // End of file and a real error both end the loop, so callers see a short count, never -1.
        if (r <= 0) break;
        done += size_t(r);
    }
    return int64_t(done);
}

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

}  // namespace

int openHostFile(const std::string& hostPath, int accessMode, uint16_t& dosError) {
    static constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (accessMode < 0 || accessMode > 2) {
        dosError = doserr::kInvalidAccess;
        return -1;
    }
    // c_str() would end at an embedded NUL and open a different, shorter name.
    if (hostPath.find('\0') != std::string::npos) {
        dosError = doserr::kFileNotFound;
        return -1;
    }
    // Non-blocking so a FIFO cannot hold the door up; it is refused below anyway.
    int fd = ::open(hostPath.c_str(), kFlags[accessMode] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        dosError = dosErrorOf(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        dosError = doserr::kAccessDenied;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted for the open alone; the caller gets a descriptor in ordinary
    // blocking mode.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    dosError = 0;
    return fd;
}

bool readTextLines(const std::string& hostPath, std::vector<std::string>& lines, std::string& why) {
    lines.clear();
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // st starts zeroed, so a failed fstat gives the second message.
        why = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
        ::close(fd);
        return false;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // file owns fd from here and closes it on return. An empty file gives no lines, and "a\r\n"
    // gives one, not two.
    HostFile file(fd);
    while (!file.eof()) lines.push_back(file.readLine());
    return true;
}

// Works back from the end. In a 1000-byte file with 2 comment lines the record starts at 872, the
// comment block takes 5 + 128 = 133 bytes, so end is 739; a Ctrl-Z at 738 makes it 738.
int64_t dataLength(int fd, int64_t size) {
    if (size < kSauceSize) return size;
    uint8_t sauce[kSauceSize];
    int64_t end = size - kSauceSize;
    if (readAt(fd, sauce, sizeof sauce, end) != kSauceSize || std::memcmp(sauce, "SAUCE00", 7) != 0)
        return size;
    int comments = sauce[kCommentCountOffset];
    if (comments > 0) {
        int64_t block = 5 + kCommentLine * comments;
        uint8_t id[5];
        if (end >= block && readAt(fd, id, 5, end - block) == 5 && std::memcmp(id, "COMNT", 5) == 0)
            end -= block;
    }
    uint8_t last = 0;
    if (end > 0 && readAt(fd, &last, 1, end - 1) == 1 && last == kCtrlZ) --end;
    return end;
}

HostFile::HostFile(int fd) : fd_(fd) {
    struct stat st {};
    int64_t size = fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
    end_ = dataLength(fd_, size);
}

HostFile::~HostFile() { ::close(fd_); }

// Overwrites the buffer, so it is called only once pos_ has reached len_.
bool HostFile::fill() {
    if (stopped_ || next_ >= end_) return false;
    if (buf_.empty()) buf_.resize(kReadBuffer);
    size_t want = size_t(std::min<int64_t>(int64_t(buf_.size()), end_ - next_));
    int64_t got = readAt(fd_, buf_.data(), want, next_);
    if (got <= 0) {  // shrunk under us, or unreadable: the read ends here
        stopped_ = true;
        return false;
    }
    pos_ = 0;
    len_ = size_t(got);
    next_ += got;
    return true;
}

// May read ahead to find out. The end is sticky: after a Ctrl-Z, text reads yield nothing more,
// while readRecord still works.
bool HostFile::eof() {
    if (stopped_) return true;
    if (pos_ == len_ && !fill()) return true;
    if (buf_[pos_] == kCtrlZ) {
        stopped_ = true;
        return true;
    }
    return false;
}

int HostFile::readChar() {
    if (eof()) return -1;
    return buf_[pos_++];
}

std::string HostFile::readLine() {
    std::string line;
    if (stopped_) return line;
    for (;;) {
        if (pos_ == len_ && !fill()) return line;
        size_t start = pos_;
        while (pos_ < len_) {
            uint8_t c = buf_[pos_];
            if (c == '\r' || c == '\n' || c == kCtrlZ) break;
            ++pos_;
        }
        line.append(reinterpret_cast<const char*>(buf_.data()) + start, pos_ - start);
        if (pos_ == len_) continue;  // the line goes on in the next buffer
        uint8_t c = buf_[pos_];
        if (c == kCtrlZ) {
            stopped_ = true;
            return line;
        }
        ++pos_;
        // The CR may be the buffer's last byte; filling again lets a split CR LF still count as
        // one line ending.
        if (c == '\r' && (pos_ < len_ || fill()) && buf_[pos_] == '\n') ++pos_;
        return line;
    }
}

// Records count from 1, and the 64-bit product keeps a large n from overflowing. The last record
// may be short: the return value says how many bytes of buf were filled.
int HostFile::readRecord(int32_t n, uint8_t* buf) {
    if (n < 1) return 0;
    int64_t offset = int64_t(kRecordSize) * (int64_t(n) - 1);
    if (offset >= end_) return 0;
    size_t want = size_t(std::min<int64_t>(kRecordSize, end_ - offset));
    return int(readAt(fd_, buf, want, offset));
}

}  // namespace morvath
