// The pages' holds on the sessions' keys: for each session at most one page's
// "attach" stream to its door, the keys that page sends checked and written to
// it, and the page told when its hold begins, ends, or a key went nowhere.
#pragma once
#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc/bios/text_screen.h"

namespace morvath::web {

class KeyStreams {
public:
    // tell: a message for the page (by its id), as the page's socket carries it.
    using Tell = std::function<void(uint64_t page, const std::string& json)>;
    static constexpr int kAnswerWaitMs = 2000;     // a session answers "attach" within this
    static constexpr size_t kMaxKeysOut = 3 * 64;  // key messages waiting for the door's socket

    explicit KeyStreams(Tell tell) : tell_(std::move(tell)) {}
    ~KeyStreams();
    KeyStreams(const KeyStreams&) = delete;
    KeyStreams& operator=(const KeyStreams&) = delete;

    // The page asks for the keys of session id, whose control socket is at path
    // (empty: no such session).
    void take(uint64_t page, const std::string& id, const std::string& path, int64_t now);
    void release(uint64_t page, const std::string& id, const std::string& why, int64_t now);
    // The page went: its streams close, nobody to tell.
    void releaseAll(uint64_t page);
    void key(uint64_t page, const std::string& id, const std::string& name, int64_t now);
    // The stream of session id ends; its page is told why.
    void end(const std::string& id, const std::string& why, int64_t now);
    // Streams whose door has not answered in time end; the earliest such time, or next.
    void expire(int64_t now);
    int64_t nextDeadline(int64_t next) const;
    std::vector<std::string> sessions() const;

    // The descriptors to wait on (each stream's id in ids), and what a wait found.
    void pollFds(std::vector<pollfd>& fds, std::vector<std::string>& ids) const;
    void service(const std::string& id, short revents, int64_t now);

private:
    struct Link {
        int fd = -1;
        uint64_t page = 0;
        bool held = false;  // the door said "keys"
        int64_t sinceMs = 0;
        std::string in, out;
        TextScreen scratch;  // the screens the stream carries, read and dropped
    };
    void held(uint64_t page, const std::string& id, bool held, const std::string& why);
    void refused(uint64_t page, const std::string& id, uint64_t count, const char* why);
    void flush(const std::string& id, Link& l, int64_t now);

    Tell tell_;
    std::map<std::string, Link> links_;  // by session id
};

}  // namespace morvath::web
