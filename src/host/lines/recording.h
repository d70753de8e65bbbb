// A session's caller stream kept as an asciicast v2 file (80x25), which
// `asciinema play` replays: CP437 shown as UTF-8 glyphs, each piece at the time
// it was sent. A recording that cannot be written stops, said once; the session
// goes on.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace morvath {

class Recording {
public:
    // The file's name in dir: date and time, node and caller, e.g.
    // "20261226-101500-node1-JOHN_SMITH.cast" (the caller's name kept to letters,
    // digits, '-' and '_').
    static std::string fileName(int64_t unixSeconds, int node, const std::string& caller);

    // Opens dir/fileName(...) (never replacing a file) and writes the header;
    // problem is told once, when that or a later write fails.
    Recording(const std::string& dir, int node, const std::string& caller,
              std::function<void(const std::string&)> problem);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    bool open() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }
    // Bytes the door sent, as it sent them.
    void add(const uint8_t* bytes, size_t n);

    // One output event's line for bytes sent at seconds: CP437 as UTF-8 glyphs
    // (escape sequences and the controls a terminal acts on as they are), JSON-quoted.
    static std::string eventLine(double seconds, const uint8_t* bytes, size_t n);

private:
    void fail(const std::string& what);

    std::FILE* file_ = nullptr;
    std::string path_;
    int64_t startNs_ = 0;
    std::function<void(const std::string&)> problem_;
};

}  // namespace morvath
