// DOS's file system on Linux: open(2) and pread(2), stat, directory listings,
// the process's current directory.
#pragma once
#include "pc/dos/dos_host.h"

namespace morvath {

class PosixFileSystem : public FileSystem {
public:
    std::unique_ptr<FileData> open(const std::string& path, int accessMode, uint16_t& dosError,
                                   std::string* why) override;
    EntryKind kind(const std::string& path) override;
    bool enterable(const std::string& path) override;
    bool list(const std::string& dir, std::vector<std::string>& names) override;
    int64_t modifiedMs(const std::string& path) override;
    bool changeDirectory(const std::string& path) override;
    std::string currentDirectory() override;
    std::string canonical(const std::string& path) override;
};

}  // namespace morvath
