/*
 * Carries key presses from browser pages to the sessions' control sockets, with one stream per
 * session id in links_. take connects and queues the attach request; service reads the answer, and
 * from then on key appends presses to the link's out, which flush writes as far as the socket
 * allows. The caller polls what pollFds lists, hands the results to service, and uses nextDeadline
 * to know when expire has work. Whatever calls flush must expect the stream to end there and its
 * Link to be erased.
 */
#include "host/web/web_keys.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "host/web/web_checks.h"

namespace morvath::web {

KeyStreams::~KeyStreams() {
    for (auto& [id, l] : links_)
        if (l.fd >= 0) ::close(l.fd);
}

void KeyStreams::held(uint64_t page, const std::string& id, bool held, const std::string& why) {
    tell_(page, "{\"type\":\"keys\",\"id\":" + jsonString(id) + ",\"held\":" + (held ? "true" : "false") +
                    ",\"why\":" + jsonString(why) + "}");
}

void KeyStreams::refused(uint64_t page, const std::string& id, uint64_t count, const char* why) {
    tell_(page, "{\"type\":\"refused\",\"id\":" + jsonString(id) + ",\"count\":" + std::to_string(count) +
                    ",\"why\":" + jsonString(why) + "}");
}

// A repeated request from the page that owns the link opens no second stream. A confirmed hold is
// reported again; one still waiting for its answer gets no message now, as service or expire
// reports the outcome later.
void KeyStreams::take(uint64_t page, const std::string& id, const std::string& path, int64_t now) {
    if (auto it = links_.find(id); it != links_.end()) {
        if (it->second.page != page) return held(page, id, false, "another page has the keys");
        if (it->second.held) held(page, id, true, "");
        return;
    }
    int fd = path.empty() ? -1 : connectControl(path);
    if (fd < 0) return held(page, id, false, path.empty() ? "no such session" : "the session did not answer");
    Link& l = links_[id];
    l.fd = fd;
    l.page = page;
    l.sinceMs = now;
    l.out = "attach\n";
    flush(id, l, now);
}

void KeyStreams::release(uint64_t page, const std::string& id, const std::string& why, int64_t now) {
    auto it = links_.find(id);
    // A page can give up only its own hold: a late release from a page that lost the keys must not
    // close a stream another page has opened since.
    if (it == links_.end() || it->second.page != page) return;
    end(id, why, now);
}

void KeyStreams::releaseAll(uint64_t page) {
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->second.page == page) {
            ::close(it->second.fd);
            // The walk goes on after a match because one page can have streams to several
            // sessions.
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

void KeyStreams::key(uint64_t page, const std::string& id, const std::string& name, int64_t now) {
    std::optional<uint16_t> word = keyWordOf(name);
    auto it = links_.find(id);
    // The key is checked before the hold, so an unusable key gets this reason even from a page
    // that holds nothing.
    if (!word || !watcherMayPress(*word)) return refused(page, id, 1, "that key does nothing from here");
    if (it == links_.end() || it->second.page != page || !it->second.held)
        return refused(page, id, 1, "this page does not hold the keys");
    Link& l = it->second;
    // A message is queued whole or not at all, so the door never sees a cut one. With the cap at
    // 192, 189 waiting bytes still admit a key; 190, possible after a partial send, do not.
    if (l.out.size() + 3 > kMaxKeysOut) return refused(page, id, 1, "the door is not taking keys");
    l.out += control::kKey;
    // Low byte first: the word 0x1C0D goes out as kKey, 0x0D, 0x1C.
    l.out += char(*word & 0xFF);
    l.out += char(*word >> 8);
    flush(id, l, now);
}

void KeyStreams::flush(const std::string& id, Link& l, int64_t now) {
    while (!l.out.empty()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default
        // kills the whole process.
        ssize_t n = ::send(l.fd, l.out.data(), l.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            l.out.erase(0, size_t(n));
            continue;
        }
        // The unsent bytes stay in out; pollFds then asks for POLLOUT, and service resumes the
        // write.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        return end(id, "the session ended", now);
    }
}

void KeyStreams::service(const std::string& id, short revents, int64_t now) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    Link& l = it->second;
    if (revents & POLLOUT) {
        flush(id, l, now);
        // flush may have erased the link, which leaves l dangling, so the id is looked up again
        // before l is read.
        if (!links_.count(id)) return;
    }
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            l.in.append(buf, size_t(n));
            // Until the hold is confirmed, the first line is a plain text answer and must not
            // reach takeMessages.
            if (!l.held) break;
            std::string ended;
            uint64_t notTaken = 0;
            if (takeMessages(l.in, l.scratch, &ended, &notTaken))
                return end(id, ended.empty() ? "the session ended" : ended, now);
            if (notTaken) refused(l.page, id, notTaken, "the door's queue of keys is full");
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return end(id, "the session ended", now);
        break;
    }
    if (!l.held) {
        size_t nl = l.in.find('\n');
        if (nl == std::string::npos) return;
        std::string said = l.in.substr(0, nl);
        l.in.erase(0, nl + 1);
        if (said != "keys") return end(id, "another sysop has the keys (morvath --attach)", now);
        l.held = true;
        held(l.page, id, true, "");
    }
}

// The page is copied out before the erase destroys the link. id is still read after the erase, so
// callers must pass a string of their own, not the map's key.
void KeyStreams::end(const std::string& id, const std::string& why, int64_t) {
    auto it = links_.find(id);
    if (it == links_.end()) return;
    uint64_t page = it->second.page;
    ::close(it->second.fd);
    links_.erase(it);
    held(page, id, false, why);
}

void KeyStreams::expire(int64_t now) {
    for (auto it = links_.begin(); it != links_.end();) {
        // end erases this node along with its key, hence the copied id and the step forward before
        // the call.
        std::string id = it->first;
        bool late = !it->second.held && now - it->second.sinceMs >= kAnswerWaitMs;
        ++it;
        if (late) end(id, "the session did not answer", now);
    }
}

int64_t KeyStreams::nextDeadline(int64_t next) const {
    // This is the same instant expire tests: a link made at 1000 is due at 3000, so a wait lasting
    // until then finds it late. Confirmed holds have no deadline.
    for (auto& [id, l] : links_)
        if (!l.held) next = std::min(next, l.sinceMs + kAnswerWaitMs);
    return next;
}

std::vector<std::string> KeyStreams::sessions() const {
    std::vector<std::string> ids;
    for (auto& [id, l] : links_) ids.push_back(id);
    return ids;
}

void KeyStreams::pollFds(std::vector<pollfd>& fds, std::vector<std::string>& ids) const {
    for (auto& [id, l] : links_) {
        // POLLOUT is requested only while bytes wait; an idle socket is normally writable and
        // would end every wait at once.
        fds.push_back({l.fd, short(POLLIN | (l.out.empty() ? 0 : POLLOUT)), 0});
        ids.push_back(id);
    }
}

}  // namespace morvath::web
