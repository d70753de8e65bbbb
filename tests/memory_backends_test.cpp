// The whole door on in-memory backends only: a fake clock, files and directories
// held in a map, a caller's line in memory. No host file, terminal or socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "news/news_door.h"
#include "pc/dos/dos_host.h"
#include "host/lines/memory_line.h"
#include "pc/machine/uart.h"
#include "pc/pc.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

// Files live in a map from absolute path to bytes, and the directories are derived from the paths
// written. The test fills it, hands it to a Pc through DosConfig, puts a memory line behind a UART
// as COM1 and runs the news door to its end. While the door waits, the clock's hook feeds the keys
// that answer its prompts. Look-ups are exact, so a path must arrive spelled and cased as it was
// written.
class MemoryFileSystem : public FileSystem {
public:
    void write(const std::string& path, const std::string& bytes) {
        files_[path] = bytes;
        // Records every parent directory: "/door/DOOR.SYS" adds "/door". The search starts at 1,
        // so the root is not stored; kind() answers for it separately.
        for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) dirs_.insert(path.substr(0, p));
    }
    std::unique_ptr<FileData> open(const std::string& path, int, uint16_t& dosError, std::string* why) override {
        auto it = files_.find(path);
        if (it == files_.end()) {
            dosError = 2;
            if (why) *why = "No such file or directory";
            return nullptr;
        }
        // Only successful opens are counted; a missing file has already returned with DOS error 2.
        ++opens;
        // The handle gets its own copy of the bytes, so a later write() to the path does not
        // change a file already open.
        return std::make_unique<Data>(it->second);
    }
    EntryKind kind(const std::string& path) override {
        if (files_.count(path)) return EntryKind::File;
        return dirs_.count(path) || path == "/" ? EntryKind::Directory : EntryKind::Missing;
    }
    bool enterable(const std::string& path) override { return kind(path) == EntryKind::Directory; }
    // Gives only direct children, as bare names: for "/door", "/door/DOOR.SYS" yields DOOR.SYS,
    // while a path with a further slash is skipped. The root needs its own prefix, since "//"
    // would match nothing.
    bool list(const std::string& dir, std::vector<std::string>& names) override {
        names.clear();
        std::string prefix = dir == "/" ? "/" : dir + "/";
        auto take = [&](const std::string& path) {
            if (path.size() > prefix.size() && path.rfind(prefix, 0) == 0 &&
                path.find('/', prefix.size()) == std::string::npos)
                names.push_back(path.substr(prefix.size()));
        };
        for (const auto& [path, bytes] : files_) take(path);
        for (const std::string& d : dirs_) take(d);
        return kind(dir) == EntryKind::Directory;
    }
    int64_t modifiedMs(const std::string& path) override { return kind(path) == EntryKind::Missing ? -1 : 0; }
    bool changeDirectory(const std::string& path) override {
        if (!enterable(path)) return false;
        cwd_ = path;
        return true;
    }
    std::string currentDirectory() override { return cwd_; }
    std::string canonical(const std::string& path) override { return path; }
    int opens = 0;

private:
    struct Data : FileData {
        explicit Data(std::string b) : bytes(std::move(b)) {}
        std::string bytes;
        int64_t size() override { return int64_t(bytes.size()); }
        int64_t readAt(void* dst, size_t n, int64_t offset) override {
            // This check must come first: past the end, the unsigned subtraction below would wrap
            // to a huge count. Within the file the read is cut short, so 8 bytes asked at offset 6
            // of a 10-byte file give 4.
            if (offset >= int64_t(bytes.size())) return 0;
            size_t k = std::min(n, bytes.size() - size_t(offset));
            std::memcpy(dst, bytes.data() + offset, k);
            return int64_t(k);
        }
    };
    std::map<std::string, std::string> files_;
    std::set<std::string> dirs_;
    std::string cwd_ = "/";
};

TEST(MemoryBackends, TheWholeDoorRunsOnThemAlone) {
    auto files = std::make_shared<MemoryFileSystem>();
    test::DropFile drop;
    drop.line(1) = "COM1:";
    files->write("/door/MORVATH.CNF", "C:\\DOOR\r\nMemory BBS\r\n");
    files->write("/door/DOOR.SYS", drop.text());
    files->write("/door/MORVATH.ANS", "\x1b[1;33mIN MEMORY\r\n");
    files->write("/door/MORVATH.TXT", "News held in a map.\r\n");
    FakeClock clock;
    DosConfig config;
    // Drive C is the root of the map, so C:\DOOR has to lead to "/door".
    config.drives = {{'C', "/"}};
    config.fileSystem = files;
    Pc pc(clock, config);
    ASSERT_TRUE(pc.dos.changeDirectory("C:\\DOOR"));
    auto owned = std::make_unique<MemoryLine>();
    // The Uart takes ownership below, so this plain pointer is kept to feed and inspect the line;
    // it is good only while pc holds the Uart.
    MemoryLine* line = owned.get();
    pc.adopt(std::make_unique<Uart>(pc.machine, 0x3F8, 4, std::move(owned)));
    size_t keys = 0;
    clock.onWait = [&] {
        // Feeds one key for each prompt sent so far. The text after the bracket is matched because
        // colour codes may split the words before it.
        if (test::count(line->sent(), "] To Continue") > int(keys)) {
            line->feed("x");
            ++keys;
        }
    };
    Door door(pc);
    EXPECT_EQ(runNewsDoor(door), kExitLeave);
    EXPECT_NE(line->sent().find("IN MEMORY"), std::string::npos);
    EXPECT_NE(line->sent().find("News held in a map."), std::string::npos);
    EXPECT_NE(line->sent().find("Returning to Memory BBS."), std::string::npos);
    EXPECT_GE(files->opens, 4);  // MORVATH.CNF, DOOR.SYS, the bulletin, the news
    EXPECT_EQ(pc.dos.openFileCount(), 0);
}

}  // namespace
}  // namespace morvath
