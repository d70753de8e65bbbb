// The record directory as the web console shows it: the recordings listed and
// replayed. Only regular files of the directory itself are read (never a link,
// a FIFO or a device), under a size cap, and each is parsed once while it
// stays the same file at the same size and time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvath::web {

constexpr size_t kMaxRecordingBytes = 16 << 20;  // a longer one is said to be too long
constexpr size_t kMaxListed = 200;

// A recording's name as the page may ask for it: a plain file name ending .cast.
bool plainCastName(const std::string& name);

class Recordings {
public:
    explicit Recordings(std::string dir) : dir_(std::move(dir)) {}
    // The names of the recordings there, the newest first (names begin with the date).
    std::vector<std::string> list() const;
    // The replay's JSON (see replayJson), or empty and why.
    std::string replay(const std::string& name, std::string* why);

private:
    struct Parsed {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedNs = 0;
        std::string json;
    };
    std::string dir_;
    std::map<std::string, Parsed> parsed_;  // by name; the last few
};

}  // namespace morvath::web
