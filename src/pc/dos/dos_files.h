// An open file as DOS programs read it: the host's file data, the data
// length (a trailing SAUCE record and its comment block are not data), buffered
// sequential reads that also stop at the first Ctrl-Z, and 1024-byte records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos/dos_host.h"

namespace morvath {

// DOS error codes the file services report.
namespace doserr {
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidDrive = 15;
}  // namespace doserr

// The lines of a regular text file as the sequential reads below give them, the
// first maxLines of them, each cut at maxLineBytes (the rest is never kept, so a
// huge file costs no more than that); false and the system's reason when it
// cannot be read.
bool readTextLines(FileSystem& fs, const std::string& hostPath, std::vector<std::string>& lines, std::string& why,
                   size_t maxLines = SIZE_MAX, size_t maxLineBytes = SIZE_MAX);

// Bytes of a file of `size` bytes that are data: all of them, except that a
// trailing SAUCE record, the comment block in front of it and a Ctrl-Z right
// before those are cut off.
int64_t dataLength(FileData& file, int64_t size);

class HostFile {
public:
    static constexpr int kRecordSize = 1024;

    explicit HostFile(std::unique_ptr<FileData> data);
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    int64_t length() const { return end_; }

    // Sequential reading; the end is the data end or the first Ctrl-Z.
    bool eof() {
        if (pos_ < len_ && buf_[pos_] != kCtrlZ) return false;
        return endOrCtrlZ();
    }
    int readChar() { return eof() ? -1 : buf_[pos_++]; }  // next byte, or -1 at the end
    // The next bytes as readChar gives them, up to max: what the buffer holds
    // before the end or a Ctrl-Z (one search a buffer); 0 at the end.
    size_t readBlock(uint8_t* out, size_t max);
    // The next line without its CR LF, LF or CR; bytes past maxBytes are skipped.
    std::string readLine(size_t maxBytes = SIZE_MAX);

    // Record n (from 1): bytes from 1024 * (n - 1), at most 1024, up to the data end.
    int readRecord(int32_t n, uint8_t* buf);

private:
    static constexpr uint8_t kCtrlZ = 0x1A;
    bool fill();
    bool endOrCtrlZ();

    std::unique_ptr<FileData> data_;
    int64_t end_ = 0;   // data end
    int64_t next_ = 0;  // file offset of the next buffer fill
    std::vector<uint8_t> buf_;
    size_t pos_ = 0, len_ = 0;
    bool stopped_ = false;  // a Ctrl-Z or a failed read ended the sequential read
};

}  // namespace morvath
