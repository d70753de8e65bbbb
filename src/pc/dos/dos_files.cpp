/*
 * Finds where a file's data ends and serves the bytes before it, either in sequence as bytes,
 * blocks and lines or by record number. The constructor fixes the data end once. Sequential calls
 * share one buffer, which is refilled from next_ when pos_ reaches len_; a Ctrl-Z or a failed read
 * sets stopped_, and nothing clears it. Record reads go straight to the host's data and leave the
 * sequential position alone.
 */
#include "pc/dos/dos_files.h"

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

}  // namespace

bool readTextLines(FileSystem& fs, const std::string& hostPath, std::vector<std::string>& lines, std::string& why,
                   size_t maxLines, size_t maxLineBytes) {
    lines.clear();
    uint16_t err = 0;
    std::unique_ptr<FileData> data = fs.open(hostPath, 0, err, &why);
    if (!data) return false;
    HostFile file(std::move(data));
    while (lines.size() < maxLines && !file.eof()) lines.push_back(file.readLine(maxLineBytes));
    return true;
}

int64_t dataLength(FileData& file, int64_t size) {
    if (size < kSauceSize) return size;
    uint8_t sauce[kSauceSize];
    int64_t end = size - kSauceSize;
    if (file.readAt(sauce, sizeof sauce, end) != kSauceSize || std::memcmp(sauce, "SAUCE00", 7) != 0)
        return size;
    int comments = sauce[kCommentCountOffset];
    if (comments > 0) {
        // Two comment lines make a block of 5 + 64 * 2 = 133 bytes. Unless it fits before the
        // record and starts with its id, only the record's 128 bytes are cut.
        int64_t block = 5 + kCommentLine * comments;
        uint8_t id[5];
        if (end >= block && file.readAt(id, 5, end - block) == 5 && std::memcmp(id, "COMNT", 5) == 0)
            end -= block;
    }
    uint8_t last = 0;
    // Just one Ctrl-Z goes; an earlier one still ends sequential reads but not record reads.
    if (end > 0 && file.readAt(&last, 1, end - 1) == 1 && last == kCtrlZ) --end;
    return end;
}

HostFile::HostFile(std::unique_ptr<FileData> data) : data_(std::move(data)) {
    end_ = dataLength(*data_, data_->size());
}

HostFile::~HostFile() = default;

bool HostFile::fill() {
    if (stopped_ || next_ >= end_) return false;
    // Allocated at the first fill, so a file read only by records never needs it.
    if (buf_.empty()) buf_.resize(size_t(std::min<int64_t>(kReadBuffer, end_)));  // no larger than the data
    size_t want = size_t(std::min<int64_t>(int64_t(buf_.size()), end_ - next_));
    int64_t got = data_->readAt(buf_.data(), want, next_);
    if (got <= 0) {  // shrunk under us, or unreadable: the read ends here
        stopped_ = true;
        return false;
    }
    pos_ = 0;
    len_ = size_t(got);
    next_ += got;
    return true;
}

bool HostFile::endOrCtrlZ() {
    if (stopped_) return true;
    if (pos_ == len_ && !fill()) return true;
    // pos_ stays on the Ctrl-Z, which is never handed out.
    if (buf_[pos_] == kCtrlZ) {
        stopped_ = true;
        return true;
    }
    return false;
}

size_t HostFile::readBlock(uint8_t* out, size_t max) {
    if (max == 0 || eof()) return 0;
    size_t n = std::min(max, len_ - pos_);
    const uint8_t* start = buf_.data() + pos_;
    if (const void* z = std::memchr(start, kCtrlZ, n)) n = size_t(static_cast<const uint8_t*>(z) - start);
    std::memcpy(out, start, n);
    pos_ += n;
    return n;
}

std::string HostFile::readLine(size_t maxBytes) {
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
        // With maxBytes 10, 8 bytes kept and 5 more found, min(5, 10 - 8) keeps 2.
        size_t keep = std::min(pos_ - start, maxBytes - std::min(maxBytes, line.size()));
        line.append(reinterpret_cast<const char*>(buf_.data()) + start, keep);  // past maxBytes: skipped
        if (pos_ == len_) continue;  // the line goes on in the next buffer
        uint8_t c = buf_[pos_];
        if (c == kCtrlZ) {
            stopped_ = true;
            return line;
        }
        ++pos_;
        // A CR may be the buffer's last byte; the refill resets pos_ to 0, so an LF opening the
        // next buffer is still swallowed.
        if (c == '\r' && (pos_ < len_ || fill()) && buf_[pos_] == '\n') ++pos_;
        return line;
    }
}

int HostFile::readRecord(int32_t n, uint8_t* buf) {
    if (n < 1) return 0;
    int64_t offset = int64_t(kRecordSize) * (int64_t(n) - 1);
    if (offset >= end_) return 0;
    // With a data end of 2500, record 3 starts at 2048 and gives 452 bytes.
    size_t want = size_t(std::min<int64_t>(kRecordSize, end_ - offset));
    return int(data_->readAt(buf, want, offset));
}

}  // namespace morvath
