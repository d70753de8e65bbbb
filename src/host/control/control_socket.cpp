#include "host/control/control_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace morvath {

// ---------------------------------------------------------------- shared

std::string infoLine(const SessionInfo& info) {
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        return s;
    };
    return std::to_string(info.node) + "\t" + clean(info.caller) + "\t" + clean(info.line) + "\t" +
           std::to_string(info.minutesLeft) + "\t" + clean(info.doing) + "\t" + std::to_string(info.since) + "\t" +
           std::to_string(info.pid) + "\t" + clean(info.dropFile) + "\n";
}

bool parseInfoLine(const std::string& line, SessionInfo* info) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) f.push_back(field);
    if (f.size() < 6) return false;  // pid and drop file came later: an older door leaves them out
    char* end = nullptr;
    info->node = int(std::strtol(f[0].c_str(), &end, 10));
    if (end == f[0].c_str()) return false;
    info->caller = f[1];
    info->line = f[2];
    info->minutesLeft = int(std::strtol(f[3].c_str(), nullptr, 10));
    info->doing = f[4];
    info->since = std::strtoll(f[5].c_str(), nullptr, 10);
    info->pid = f.size() > 6 ? std::strtoll(f[6].c_str(), nullptr, 10) : 0;
    info->dropFile = f.size() > 7 ? f[7] : std::string();
    return true;
}

std::vector<uint16_t> takeKeys(std::string& in) {
    std::vector<uint16_t> keys;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] != control::kKey) {  // not a key: that byte is dropped
            ++i;
            continue;
        }
        if (i + 3 > in.size()) break;  // the rest of it comes with the next read
        keys.push_back(uint16_t(uint8_t(in[i + 1]) | (uint8_t(in[i + 2]) << 8)));
        i += 3;
    }
    in.erase(0, i);
    return keys;
}

bool watcherMayPress(uint16_t keyWord) {
    if ((keyWord & 0xFF) != 0) return true;  // a character: never a hot key
    switch (keyWord >> 8) {
        case scan::kF8: case scan::kF10: case scan::kHome: case scan::kEnd: case scan::kPgDn:
        case scan::kUp: case scan::kDown:
            return true;
        default:
            return false;
    }
}

bool takeMessages(std::string& in, TextScreen& screen, std::string* ended, uint64_t* refused) {
    for (;;) {
        if (in.empty()) return false;
        if (in[0] == control::kScreen) {
            if (in.size() < control::kScreenBytes) return false;
            size_t k = 1;
            for (int r = 0; r < TextScreen::kRows; ++r)
                for (int c = 0; c < TextScreen::kCols; ++c, k += 2)
                    screen.set(r, c, Cell{uint8_t(in[k]), uint8_t(in[k + 1])});
            screen.setCursor(std::min<int>(uint8_t(in[k]), TextScreen::kRows - 1),
                             std::min<int>(uint8_t(in[k + 1]), TextScreen::kCols - 1));
            screen.setCursorShape(in[k + 2] ? TextScreen::kDefaultShape : TextScreen::kHiddenShape);
            in.erase(0, control::kScreenBytes);
        } else if (in[0] == control::kEnd) {
            if (in.size() < 3) return false;
            size_t len = uint8_t(in[1]) | (uint8_t(in[2]) << 8);
            if (in.size() < 3 + len) return false;
            if (ended) *ended = in.substr(3, len);
            in.clear();
            return true;
        } else if (in[0] == control::kRefused) {
            if (in.size() < 3) return false;
            if (refused) *refused += uint8_t(in[1]) | (uint8_t(in[2]) << 8);
            in.erase(0, 3);
        } else {
            in.erase(0, 1);  // not a message of ours: that byte is dropped
        }
    }
}

namespace {

std::string runtimeCandidate() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/morvath";
    return {};
}

std::string temporaryCandidate() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/morvath-" + std::to_string(geteuid());
}

// dir as a directory of this user's alone, made first when create is set.
bool privateDirectory(const std::string& dir, bool create, std::string* why) {
    struct stat st{};
    if (create && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = dir + ": " + std::strerror(errno);
        return false;
    }
    // Not followed if it is a link: a directory someone else made for us is not ours.
    if (lstat(dir.c_str(), &st) != 0) {
        if (why) *why = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        if (why) *why = dir + " is not a directory private to this user";
        return false;
    }
    return true;
}

// The private directories beside dir that a door made when dir was not ours
// (another user made it first in a shared temporary directory): dir.XXXXXX.
std::vector<std::string> besides(const std::string& dir) {
    std::vector<std::string> found;
    size_t slash = dir.rfind('/');
    std::string parent = dir.substr(0, slash), prefix = dir.substr(slash + 1) + ".";
    DIR* d = opendir(parent.empty() ? "/" : parent.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            privateDirectory(parent + "/" + name, false, nullptr))
            found.push_back(parent + "/" + name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string controlDirectory(bool create, std::string* why) {
    std::string dir = runtimeCandidate();
    if (dir.empty()) dir = temporaryCandidate();
    std::string no;
    if (privateDirectory(dir, create, &no)) return dir;
    // Someone else's (or not a directory): a private one beside it, found the same way.
    std::vector<std::string> beside = besides(dir);
    if (!beside.empty()) return beside.front();
    if (create) {
        std::string pattern = dir + ".XXXXXX";
        if (mkdtemp(pattern.data())) return pattern;
        no += std::string("; ") + pattern + ": " + std::strerror(errno);
    }
    if (why) *why = no;
    return {};
}

std::vector<std::string> controlDirectoriesToSearch(std::string* why) {
    std::vector<std::string> dirs;
    for (const std::string& dir : {runtimeCandidate(), temporaryCandidate()}) {
        if (dir.empty()) continue;
        struct stat st{};
        std::string no;
        if (lstat(dir.c_str(), &st) != 0) {
            // no session ever made it
        } else if (privateDirectory(dir, false, &no)) {
            dirs.push_back(dir);
        } else if (why) {
            *why = no;
        }
        for (const std::string& b : besides(dir)) dirs.push_back(b);
    }
    return dirs;
}

namespace {

bool socketAddress(const std::string& path, sockaddr_un* a) {
    if (path.size() >= sizeof a->sun_path) return false;
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

void putU16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

// A non-blocking UNIX stream socket and path's address in a, or -1 with errno set.
int socketFor(const std::string& path, sockaddr_un* a) {
    if (!socketAddress(path, a)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

}  // namespace

int connectControl(const std::string& path) {
    // Non-blocking: a session that is stopped, or whose sysop is in the shell,
    // holds nobody at its door (a full queue answers EAGAIN at once).
    sockaddr_un a;
    int fd = socketFor(path, &a);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------- the door's end

ControlServer::ControlServer(TextScreen& screen, BiosKeyboard& keyboard, Clock& clock,
                             std::function<SessionInfo()> info)
    : screen_(screen), keyboard_(keyboard), clock_(clock), info_(std::move(info)) {}

ControlServer::~ControlServer() { finish("the session ended"); }

namespace {

// A listening socket bound at path (never replacing what is there), or -1 with
// errno set (EADDRINUSE: a socket is there already).
int listenAt(const std::string& path, int backlog) {
    sockaddr_un a;
    int fd = socketFor(path, &a);
    if (fd < 0) return -1;
    mode_t old = umask(0177);  // born 0600: never reachable by others, not even for a moment
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int err = errno;
    umask(old);
    if (bound != 0 || listen(fd, backlog) != 0) {
        if (bound == 0) err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    chmod(path.c_str(), 0600);
    return fd;
}

std::pair<uint64_t, uint64_t> fileId(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

}  // namespace

bool ControlServer::open(int node, std::string* why) {
    std::string dir = controlDirectory(true, why);
    if (dir.empty()) return false;
    // node1.sock, bound without replacing anything: of two sessions starting at
    // once one gets it. While another live session holds it (answering or not:
    // a stopped one too), node1-PID.sock. A socket nobody listens on is a session
    // that died: taken over, unless another start took it over first.
    std::string path = dir + "/node" + std::to_string(node) + ".sock";
    int fd = -1;
    bool held = false;  // the name is another session's
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = listenAt(path, int(kMaxPeers));
        if (fd >= 0 || errno != EADDRINUSE) break;
        held = true;
        std::pair<uint64_t, uint64_t> found = fileId(path);
        int other = connectControl(path);
        if (other >= 0) ::close(other);
        if (other >= 0 || errno != ECONNREFUSED) break;  // alive, stopped or busy
        if (fileId(path) == found) ::unlink(path.c_str());  // dead: try once more
    }
    if (fd < 0 && held) {
        path = dir + "/node" + std::to_string(node) + "-" + std::to_string(getpid()) + ".sock";
        ::unlink(path.c_str());  // our pid's: left by a process long gone
        fd = listenAt(path, int(kMaxPeers));
    }
    if (fd < 0) {
        if (why) *why = path + ": " + std::strerror(errno);
        return false;
    }
    socketFile_ = fileId(path);
    listenFd_ = fd;
    path_ = path;
    return true;
}

void ControlServer::finish(const std::string& how) {
    if (finished_) return;
    finished_ = true;
    if (listenFd_ < 0) return;
    ::close(listenFd_);
    listenFd_ = -1;
    // Only the socket this session made: a session that took the name over
    // (this one was stopped past its death, say) keeps its own.
    if (fileId(path_) == socketFile_) ::unlink(path_.c_str());
    // Watchers see the last screen and how it ended; a watcher that does not read
    // gets what fits in a moment, then is closed all the same.
    for (auto& p : peers_) {
        if (p->state != Peer::State::Watching) continue;
        sendScreen(*p);
        p->out.push_back(control::kEnd);
        putU16(p->out, uint16_t(std::min<size_t>(how.size(), 1000)));
        p->out += how.substr(0, 1000);
    }
    int64_t deadline = clock_.monotonicMs() + 500;
    for (;;) {
        std::vector<pollfd> fds;
        for (auto& p : peers_)
            if (!p->out.empty() && p->fd >= 0) fds.push_back({p->fd, POLLOUT, 0});
        int64_t left = deadline - clock_.monotonicMs();
        if (fds.empty() || left <= 0) break;
        if (poll(fds.data(), fds.size(), int(left)) <= 0) break;
        for (auto& p : peers_) writePeer(*p);
    }
    for (auto& p : peers_)
        if (p->fd >= 0) ::close(p->fd);
    peers_.clear();
}

void ControlServer::pollFds(std::vector<WaitFd>& out) {
    if (listenFd_ < 0) return;
    if (peers_.size() < kMaxPeers) out.push_back({listenFd_, wait::kIn, 0});
    for (auto& p : peers_) out.push_back({p->fd, short(wait::kIn | (p->out.empty() ? 0 : wait::kOut)), 0});
}

void ControlServer::polled(const WaitFd* fds, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == listenFd_) listenReady_ = true;
        for (auto& p : peers_) {
            if (p->fd != fds[i].fd) continue;
            if (fds[i].revents & (wait::kIn | wait::kHup | wait::kErr)) p->readable = true;
            if (fds[i].revents & wait::kOut) p->writable = true;
        }
    }
}

// A busy door does not wait, so nobody tells it of peers: it looks itself.
void ControlServer::lookNow() {
    std::vector<WaitFd> fds;
    pollFds(fds);
    std::vector<pollfd> p;
    for (const WaitFd& w : fds) p.push_back({w.fd, w.events, 0});
    if (p.empty() || poll(p.data(), p.size(), 0) <= 0) return;
    for (size_t i = 0; i < p.size(); ++i) fds[i].revents = p[i].revents;
    polled(fds.data(), fds.size());
}

void ControlServer::service(bool idle) {
    if (listenFd_ < 0) return;
    if (!queuedKeys_.empty()) feedKeyboard();
    int64_t now = clock_.monotonicMs();
    if (!idle) {
        if (now - lastLookMs_ < kBusyLookMs && peers_.empty()) return;
        if (now - lastLookMs_ >= kBusyLookMs) {
            lastLookMs_ = now;
            lookNow();
        }
    } else {
        lastLookMs_ = now;  // the idle wait looked: the steps right after it need not
    }
    if (listenReady_) acceptPeers();
    for (auto& p : peers_) {
        bool queued = false;
        if (p->state == Peer::State::Asking && now - p->acceptedMs >= kAskMs && p->fd >= 0) {
            ::close(p->fd);  // connected and silent: it holds a place nobody else may have
            p->fd = -1;
            continue;
        }
        if (p->readable) {
            bool wasEmpty = p->out.empty();
            readPeer(*p);
            queued = wasEmpty && !p->out.empty();  // the answer to its request
        }
        if (p->state == Peer::State::Watching && p->fd >= 0 && screen_.version() != p->sentVersion &&
            p->out.empty() && (idle || now - lastFrameMs_ >= kFrameIntervalMs)) {
            sendScreen(*p);
            lastFrameMs_ = now;
            queued = true;
        }
        // A watcher that is behind is written to again only when a poll finds room,
        // so one that does not read costs no failing send per service.
        if (!p->out.empty() && p->fd >= 0 && (queued || p->writable)) writePeer(*p);
    }
    dropClosed();
}

void ControlServer::acceptPeers() {
    listenReady_ = false;
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN: no more; anything else: tried again at the next look
        ucred cred{};
        socklen_t len = sizeof cred;
        bool ours = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                    (cred.uid == geteuid() || cred.uid == 0);
        if (!ours || peers_.size() >= kMaxPeers) {
            const char* no = ours ? "busy: too many watchers\n" : "refused: not the door's user\n";
            (void)!::send(fd, no, std::strlen(no), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto p = std::make_unique<Peer>();
        p->fd = fd;
        p->acceptedMs = clock_.monotonicMs();
        p->readable = true;  // the request may be there already
        peers_.push_back(std::move(p));
    }
}

void ControlServer::readPeer(Peer& p) {
    p.readable = false;
    char buf[512];
    for (;;) {
        ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            p.in.append(buf, size_t(n));
            if (p.in.size() > 4096) n = 0;  // nobody sends that much: a confused peer
            else continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(p.fd);
            p.fd = -1;
            return;
        }
        if (errno != EINTR) break;
    }
    if (p.state == Peer::State::Asking) {
        size_t nl = p.in.find('\n');
        if (nl == std::string::npos) return;
        std::string ask = p.in.substr(0, nl);
        if (!ask.empty() && ask.back() == '\r') ask.pop_back();
        p.in.erase(0, nl + 1);
        if (ask == "who") {
            p.out += infoLine(info_());
            writePeer(p);
            ::shutdown(p.fd, SHUT_WR);
            ::close(p.fd);  // one line fits any socket buffer
            p.fd = -1;
            return;
        }
        if (ask != "attach" && ask != "watch") {
            ::close(p.fd);
            p.fd = -1;
            return;
        }
        // A holder that has just let go has its end read now, so the keys pass at once.
        for (auto& q : peers_)
            if (q.get() != &p && q->keys && q->fd >= 0) readPeer(*q);
        bool held = std::any_of(peers_.begin(), peers_.end(), [](const auto& q) { return q->keys && q->fd >= 0; });
        p.keys = ask == "attach" && !held;  // "watch" never takes the keys
        p.state = Peer::State::Watching;
        p.out += p.keys ? "keys\n" : "view\n";
    }
    // The door decides what a watcher may do, whatever client it uses.
    uint16_t full = 0;
    for (uint16_t word : takeKeys(p.in)) {
        if (!p.keys) continue;
        if (!watcherMayPress(word))
            ++refusedKeys_;
        else if (queuedKeys_.size() < kMaxQueuedKeys)
            queuedKeys_.push_back(word);
        else if (full < 0xFFFF)
            ++full;
    }
    if (full) {  // the sender is told, so nothing it typed is lost unseen
        p.out.push_back(control::kRefused);
        putU16(p.out, full);
    }
    feedKeyboard();
}

void ControlServer::feedKeyboard() {
    while (!queuedKeys_.empty() && keyboard_.hasRoom()) {
        keyboard_.push(queuedKeys_.front());
        queuedKeys_.pop_front();
    }
}

void ControlServer::writePeer(Peer& p) {
    p.writable = false;
    while (!p.out.empty() && p.fd >= 0) {
        ssize_t n = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p.out.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        ::close(p.fd);
        p.fd = -1;
    }
}

void ControlServer::sendScreen(Peer& p) {
    p.out.push_back(control::kScreen);
    for (int r = 0; r < TextScreen::kRows; ++r)
        for (int c = 0; c < TextScreen::kCols; ++c) {
            const Cell& cell = screen_.at(r, c);
            p.out.push_back(char(cell.ch));
            p.out.push_back(char(cell.attr));
        }
    p.out.push_back(char(screen_.row()));
    p.out.push_back(char(screen_.col()));
    p.out.push_back(screen_.cursorVisible() ? 1 : 0);
    p.sentVersion = screen_.version();
}

void ControlServer::dropClosed() {
    auto gone = [](const std::unique_ptr<Peer>& p) { return p->fd < 0; };
    if (std::none_of(peers_.begin(), peers_.end(), gone)) return;
    peers_.erase(std::remove_if(peers_.begin(), peers_.end(), gone), peers_.end());
}

}  // namespace morvath
