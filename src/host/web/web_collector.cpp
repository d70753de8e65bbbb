#include "host/web/web_collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "host/control/control_socket.h"
#include "host/web/web_screens.h"
#include "pc/bios/text_screen.h"

namespace morvath::web {

namespace {

constexpr int kScanMs = 1000;       // sockets looked for this often, where nothing watches the directories
constexpr int kWatchedScanMs = 15000;  // and where inotify watches them (a look now and then all the same)
constexpr int kAskAgainMs = 15000;  // what each session is at, asked this often

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Hub::wake() const {
    if (wakeFd >= 0) (void)!::write(wakeFd, "", 1);
}

std::string sessionInfoJson(const std::string& id, const SessionInfo& i) {
    return "{\"id\":" + jsonString(id) + ",\"node\":" + std::to_string(i.node) +
           ",\"caller\":" + jsonString(web::cp437Text(i.caller)) + ",\"line\":" + jsonString(i.line) +
           ",\"minutes_left\":" + std::to_string(i.minutesLeft) + ",\"at\":" + jsonString(i.doing) + "}";
}

// One session as the collector watches it: its "watch" stream.
struct Collector::Watched {
    std::string path, id;
    int fd = -1;
    std::string in;
    TextScreen screen;
    uint64_t shownVersion = ~0ull;
    bool gone = false;
    uint64_t inode = 0;  // the socket's: a new session on the same node has a socket of its own
};

namespace {
// A "watch" stream to the session at path; what came after the answer goes into in.
int startWatching(const std::string& path, std::string* in) {
    int fd = connectControl(path);
    if (fd < 0) return -1;
    std::string answer;
    if (!sendAll(fd, "watch\n", 500) || !readLine(fd, &answer, in, 1000) || answer != "view") {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

Collector::Collector(Hub& hub, const std::atomic<bool>& stopping)
    : hub_(hub), stopping_(stopping), notifyFd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

Collector::~Collector() {
    for (auto& [path, w] : watched_)
        if (w->fd >= 0) ::close(w->fd);
    if (notifyFd_ >= 0) ::close(notifyFd_);
}

void Collector::run() {
    std::thread asker([this] { askLoop(); });
    int64_t lastScan = -kScanMs;
    const int scanMs = notifyFd_ >= 0 ? kWatchedScanMs : kScanMs;
    // The directories the control directories are made in, watched for them to appear.
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* dir = std::getenv(variable);
        std::string parent = dir && dir[0] == '/' ? dir : (std::string(variable) == "TMPDIR" ? "/tmp" : "");
        if (notifyFd_ >= 0 && !parent.empty()) {
            int wd = inotify_add_watch(notifyFd_, parent.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            if (wd >= 0) parentWatches_.insert(wd);
        }
    }
    while (!stopping_) {
        int64_t now = nowMs();
        if (rescan_ || now - lastScan >= scanMs) {
            rescan_ = false;
            bool changedSet = scan();
            dropEnded();
            if (changedSet) {
                shareIds();
                askSoon();
            }
            lastScan = now;
        }
        // A socket that did not answer yet (just made, not yet listening) is tried again soon.
        int64_t next = lastScan + scanMs;
        for (auto& [path, at] : retryAt_) next = std::min(next, at);
        waitAndRead(int(next - nowMs()));
        if (nowMs() >= next) rescan_ = true;
    }
    askSoon();  // wakes the asker to see the stop
    asker.join();
}

// The socket paths there are now; true when the set changed.
bool Collector::scan() {
    std::map<std::string, uint64_t> paths;  // socket path -> its inode
    std::string why;
    for (const std::string& dir : controlDirectoriesToSearch(&why)) {
        // Watched from now on (the same watch again if it is already): a session's
        // socket is seen as it is made, however short the session.
        if (notifyFd_ >= 0)
            inotify_add_watch(notifyFd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 9 && n.compare(0, 4, "node") == 0 && n.compare(n.size() - 5, 5, ".sock") == 0)
                paths[dir + "/" + n] = e->d_ino;
        }
        closedir(d);
    }
    bool changedSet = false;
    int64_t now = nowMs();
    for (auto it = retryAt_.begin(); it != retryAt_.end();) {  // sockets gone meanwhile
        if (paths.count(it->first)) {
            ++it;
            continue;
        }
        tries_.erase(it->first);
        it = retryAt_.erase(it);
    }
    // What went first: a session that ended, or whose node's socket is another
    // session's now, so that the new one is watched at once.
    for (auto it = watched_.begin(); it != watched_.end();) {
        auto found = paths.find(it->first);
        if (it->second->gone || found == paths.end() || found->second != it->second->inode) {
            forget(*it->second);
            it = watched_.erase(it);
            changedSet = true;
        } else {
            ++it;
        }
    }
    for (const auto& [p, inode] : paths) {
        if (watched_.count(p)) continue;
        if (auto later = retryAt_.find(p); later != retryAt_.end() && later->second > now) continue;
        auto w = std::make_unique<Watched>();
        w->path = p;
        w->inode = inode;
        w->id = "s" + std::to_string(++ids_);
        w->fd = startWatching(p, &w->in);
        if (w->fd < 0) {
            // Not answering: just made and not yet listening (tried again at once, a
            // few times), or stopped, its sysop in the shell (looked at again later).
            int tries = ++tries_[p];
            retryAt_[p] = now + (tries <= 5 ? 50 * tries : kAskAgainMs);
            continue;
        }
        retryAt_.erase(p);
        tries_.erase(p);
        takeScreens(*w);
        watched_[p] = std::move(w);
        changedSet = true;
    }
    return changedSet;
}

// What every watched session is at: one "who" round for all of them.
void Collector::shareIds() {
    std::map<std::string, std::string> ids;
    for (auto& [path, w] : watched_) ids[path] = w->id;
    std::lock_guard<std::mutex> g(askLock_);
    idsByPath_ = std::move(ids);
}

void Collector::askSoon() {
    {
        std::lock_guard<std::mutex> g(askLock_);
        askNow_ = true;
    }
    askWake_.notify_all();
}

void Collector::askLoop() {
    int64_t lastAsk = -kAskAgainMs;
    while (!stopping_) {
        {
            // Until asked (a new session, the stop) or the next round is due.
            std::unique_lock<std::mutex> l(askLock_);
            int64_t due = std::max<int64_t>(0, lastAsk + kAskAgainMs - nowMs());
            askWake_.wait_for(l, std::chrono::milliseconds(due), [this] { return askNow_ || stopping_.load(); });
            if (stopping_) return;
            askNow_ = false;
        }
        lastAsk = nowMs();
        std::string why;
        std::vector<FoundSession> found = findSessions(&why);
        std::map<std::string, std::string> ids;
        {
            std::lock_guard<std::mutex> g(askLock_);
            ids = idsByPath_;
        }
        std::lock_guard<std::mutex> g(hub_.lock);
        for (const FoundSession& f : found) {
            auto id = ids.find(f.path);
            if (id == ids.end()) continue;
            auto s = hub_.sessions.find(id->second);
            if (s == hub_.sessions.end() || s->second.endedMs) continue;  // not yet shown, or gone
            s->second.path = f.path;
            s->second.info = f.info;
            hub_.touch(s->second);
        }
    }
}

void Collector::forget(Watched& w) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    std::lock_guard<std::mutex> g(hub_.lock);
    auto it = hub_.sessions.find(w.id);
    if (it == hub_.sessions.end()) return;
    it->second.endedMs = nowMs();  // the pages are told of its end at their next push
    hub_.touch(it->second);
}

// Sessions that ended a while ago: every page has been told by now.
void Collector::dropEnded() {
    int64_t now = nowMs();
    std::lock_guard<std::mutex> g(hub_.lock);
    for (auto it = hub_.sessions.begin(); it != hub_.sessions.end();) {
        if (it->second.endedMs && now - it->second.endedMs >= Hub::kKeepEndedMs)
            it = hub_.sessions.erase(it);
        else
            ++it;
    }
}

void Collector::waitAndRead(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<Watched*> whose;
    for (auto& [path, w] : watched_) {
        if (w->fd < 0) continue;
        fds.push_back({w->fd, POLLIN, 0});
        whose.push_back(w.get());
    }
    fds.push_back({notifyFd_, POLLIN, 0});  // last; -1 when the system gave no watch
    // At most a second: the stop is seen within one.
    if (poll(fds.data(), fds.size(), std::clamp(timeoutMs, 1, kScanMs)) <= 0) return;
    for (size_t i = 0; i < whose.size(); ++i)
        if (fds[i].revents) readWatched(*whose[i]);
    if (fds.back().revents) {
        // A socket made or gone in a control directory, or a control directory made
        // beside the others (in a parent, only a name of the door's counts).
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = ::read(notifyFd_, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                std::string name = e->len ? std::string(e->name) : std::string();
                if (!parentWatches_.count(e->wd) || name.rfind("morvath", 0) == 0) rescan_ = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
}

void Collector::readWatched(Watched& w) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            w.in.append(buf, size_t(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            w.gone = true;
            rescan_ = true;  // forgotten now, and a new session on its node seen at once
        }
        break;
    }
    takeScreens(w);
}

// The whole messages in w.in; the hub told of a screen that changed.
void Collector::takeScreens(Watched& w) {
    std::string ended;
    if (takeMessages(w.in, w.screen, &ended)) {
        w.gone = true;
        rescan_ = true;
    }
    if (w.screen.version() == w.shownVersion) return;
    w.shownVersion = w.screen.version();
    std::string json = screenJson(w.screen);
    std::lock_guard<std::mutex> g(hub_.lock);
    Hub::Session& s = hub_.sessions[w.id];
    s.id = w.id;
    s.path = w.path;
    s.screen = std::move(json);
    hub_.touch(s);
}

// 32 random bytes as hex.
std::string makeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += size_t(n);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// The token kept beside the control sockets, 0600, for the sysop's own tools:
// web-PORT.token, one a console, made once its port is held; its path, or empty.
std::string keepToken(const std::string& token, int port) {
    std::string why;
    std::string dir = controlDirectory(true, &why);
    if (dir.empty()) return {};
    std::string path = dir + "/web-" + std::to_string(port) + ".token";
    ::unlink(path.c_str());  // a console killed on this port before us left it
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    std::string line = token + "\n";
    bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

}  // namespace morvath::web
