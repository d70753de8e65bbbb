/*
 * Turns the bytes a door sends into a timed, JSON-quoted text log, one event line per call to add.
 * The constructor checks the directory, creates the file, starts the clock and writes the header;
 * add then stamps each piece with the seconds since that start. Every failure goes through fail,
 * which closes the file, so a null file_ is the one sign that recording is off and later calls to
 * add do nothing.
 */
#include "host/lines/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "host/start/record_directory.h"
#include "pc/bios/text_screen.h"

namespace morvath {

namespace {

// Steady rather than wall time, so setting the system clock mid-session cannot bend the event
// times.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bytes a terminal acts on rather than shows: NUL, BEL, BS, TAB, LF, CR, ESC. The
// other control bytes go as their glyphs, which read back as the bytes they were.
bool actedOn(uint8_t b) { return b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == 27; }

void jsonChar(std::string& out, char32_t cp) {
    if (cp == '"' || cp == '\\') {
        out += '\\';
        out += char(cp);
    } else if (cp < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
        out += buf;
    } else {
        out += utf8(cp);
    }
}

}  // namespace

std::string Recording::fileName(int64_t unixSeconds, int node, const std::string& caller) {
    std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
    std::string who;
    for (char c : caller) {
        // A slash or dot in the caller's name becomes '_', so the name cannot lead out of the
        // directory.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        who += plain ? c : '_';
        if (who.size() >= 40) break;
    }
    if (who.empty()) who = "caller";
    return std::string(when) + "-node" + std::to_string(node) + "-" + who + ".cast";
}

std::string Recording::eventLine(double seconds, const uint8_t* bytes, size_t n) {
    char head[48];
    std::snprintf(head, sizeof head, "[%.6f, \"o\", \"", seconds);
    std::string out = head;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        jsonChar(out, actedOn(b) || (b >= 0x20 && b < 0x7F) ? char32_t(b) : cp437ToUnicode(b));
    }
    out += "\"]\n";
    return out;
}

Recording::Recording(const std::string& dir, int node, const std::string& caller,
                     std::function<void(const std::string&)> problem)
    : problem_(std::move(problem)) {
    path_ = dir + "/" + fileName(int64_t(std::time(nullptr)), node, caller);
    if (std::string why; !recordDirectoryFit(dir, &why)) {
        fail(why);
        return;
    }
    // O_EXCL makes a second recording with the same second, node and caller fail here instead of
    // overwriting the first.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0) {
        fail(std::string("cannot make ") + path_ + ": " + std::strerror(errno));
        return;
    }
    file_ = fdopen(fd, "w");
    if (!file_) {
        ::close(fd);
        fail(std::string("cannot write ") + path_ + ": " + std::strerror(errno));
        return;
    }
    startNs_ = nowNs();
    std::fprintf(file_, "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": %lld, "
                        "\"env\": {\"TERM\": \"ansi\"}, \"title\": \"node %d\"}\n",
                 static_cast<long long>(std::time(nullptr)), node);
    // Flushed at once so that a full disk shows up here, while the creator can still see open()
    // return false.
    if (std::fflush(file_) != 0) fail(std::string("cannot write ") + path_ + ": " + std::strerror(errno));
}

Recording::~Recording() {
    if (file_) std::fclose(file_);
}

void Recording::add(const uint8_t* bytes, size_t n) {
    if (!file_ || n == 0) return;
    std::string line = eventLine(double(nowNs() - startNs_) / 1e9, bytes, n);
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size())
        fail(std::string("cannot write ") + path_ + ": " + std::strerror(errno));
}

// Also called before a file exists, hence the null check.
void Recording::fail(const std::string& what) {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (problem_) problem_(what + "; the session goes on unrecorded");
    problem_ = nullptr;  // said once
}

}  // namespace morvath
