// What DOS needs of the host's file system, in the way a device model meets its
// backend: the host (host/services) implements it on Linux, a test may implement it in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvath {

// An open file's bytes, read at any offset.
class FileData {
public:
    virtual ~FileData() = default;
    virtual int64_t size() = 0;
    // Up to n bytes at offset; the bytes read (fewer at the end, 0 past it or on failure).
    virtual int64_t readAt(void* dst, size_t n, int64_t offset) = 0;
};

enum class EntryKind { Missing, File, Directory, Other };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a regular file (a directory, FIFO or device is refused without blocking).
    // accessMode 0 read, 1 write, 2 read/write. Null, the DOS error code and the
    // host's reason in plain words when it cannot.
    virtual std::unique_ptr<FileData> open(const std::string& path, int accessMode, uint16_t& dosError,
                                           std::string* why) = 0;
    virtual EntryKind kind(const std::string& path) = 0;
    // A directory the process may enter.
    virtual bool enterable(const std::string& path) = 0;
    // The names in a directory ("." and ".." left out); false when it cannot be read.
    virtual bool list(const std::string& dir, std::vector<std::string>& names) = 0;
    // When the entry was last written, in milliseconds since 1970; -1 when it cannot be told.
    virtual int64_t modifiedMs(const std::string& path) = 0;
    // The process's own current directory.
    virtual bool changeDirectory(const std::string& path) = 0;
    virtual std::string currentDirectory() = 0;
    // The path with links and dots resolved; empty when it cannot be.
    virtual std::string canonical(const std::string& path) = 0;
};

}  // namespace morvath
