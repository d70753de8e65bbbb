#include "host/web/web_console.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "host/start/record_directory.h"
#include "host/web/http_head.h"
#include "host/web/web_collector.h"
#include "host/web/web_keys.h"
#include "host/web/web_checks.h"
#include "host/web/web_page.h"
#include "host/web/web_recordings.h"
#include "host/web/web_screens.h"
#include "host/web/websocket.h"
#include "pc/bios/text_screen.h"

namespace morvath {

namespace {

using web::Address;
using web::Hub;
using web::screenJson;
using Ms = std::chrono::milliseconds;

// What a connection may take: a head whole within kHeadMs, the token within
// kHelloMs of the page's socket opening, an answer to a ping within kPongMs,
// and no stretch of kStallMs with bytes waiting for it that it does not take.
constexpr int kHeadMs = 10000;
constexpr int kHelloMs = 5000;
constexpr int kPingMs = 3000;
constexpr int kPongMs = 3000;
constexpr int kStallMs = 6000;
constexpr int kLingerMs = 2000;      // after an answer, what the client still sends is read and dropped
constexpr size_t kLingerBytes = 64 << 10;
constexpr size_t kMaxConnections = 512;  // in all
constexpr size_t kMaxPerPeer = 128;      // from one address
constexpr size_t kMaxPages = 32;         // pages that presented the token
constexpr size_t kOutHigh = 256 << 10;   // a page with this much unsent gets no more screens until it drains
constexpr size_t kPageOutMax = 8 << 20;   // a page whose unsent bytes would pass this is reset
constexpr size_t kAnswerOutMax = 32 << 20;  // an answer (a replay's is the largest)
constexpr size_t kTotalOutMax = 48 << 20;   // unsent bytes of every connection together
constexpr int kAcceptBurst = 64;            // new connections taken a turn, so waiting requests are read between

std::atomic<bool> stopping{false};
int wakeWrite = -1;  // the loop's wake-up pipe: the collector and the stop signal write to it

void wake() {
    if (wakeWrite >= 0) (void)!::write(wakeWrite, "", 1);
}
void onStopSignal(int) {
    stopping = true;
    wake();
}

int64_t nowMs() {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// One connection of the console's: a request being read, an answer being sent,
// or a page's socket.
struct Conn {
    enum class Kind { Head, Answer, Linger, Page };
    uint64_t id = 0;
    int fd = -1;
    std::string peer;  // the client's address
    Kind kind = Kind::Head;
    int64_t sinceMs = 0;       // when it became what it is
    int64_t drainedMs = 0;     // when its waiting bytes last moved (or began waiting)
    int64_t heardMs = 0;       // a page: when it last sent a frame
    int64_t pingMs = 0;        // a page: the ping not yet answered, or 0
    size_t lingered = 0;
    bool authed = false;       // a page that presented the token
    std::string in, out;
    std::map<std::string, uint64_t> seen;  // a page: each session's version it was sent
    std::set<std::string> toldEnded;       // a page: the ended sessions it was told of
    bool readySent = false;
    bool closing = false;      // a page: a close frame sent, nothing more
};


class Console {
public:
    Console(const WebOptions& options, const Address& address, std::string token)
        : options_(options), address_(address), token_(std::move(token)), recordings_(options.recordDir) {}

    ~Console() {
        for (auto& [id, c] : conns_)
            if (c->fd >= 0) ::close(c->fd);
        if (listenFd_ >= 0) ::close(listenFd_);
        if (reserveFd_ >= 0) ::close(reserveFd_);
        if (!tokenFile_.empty()) ::unlink(tokenFile_.c_str());
    }

    int serve() {
        std::string why;
        if (!listen(&why)) {
            std::fprintf(stderr, "morvath: cannot listen on %s: %s\n", address_.host.c_str(), why.c_str());
            return 69;
        }
        tokenFile_ = web::keepToken(token_, port_);
        reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The token after '#': a browser keeps that part to the page and never sends it.
        std::printf("morvath: the web console is at http://%s:%d/#t=%s\n", shownHost().c_str(), port_, token_.c_str());
        if (!address_.loopback())
            std::printf("morvath: listening beyond this machine on %s: put a reverse proxy with TLS in front of it\n",
                        address_.host.c_str());
        if (options_.watchOnly) std::printf("morvath: watch only: no page takes a session's keys\n");
        std::fflush(stdout);

        hub_.wakeFd = wakeWrite;
        std::thread collector([this] { web::Collector(hub_, stopping).run(); });
        while (!stopping) turn();
        for (auto& [id, c] : conns_)  // pages are told the console went
            if (c->kind == Conn::Kind::Page && c->fd >= 0) {
                std::string bye = web::makeFrame(web::ws::kClose, std::string("\x03\xe9", 2));
                (void)!::send(c->fd, bye.data(), bye.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        collector.join();
        return 0;
    }

private:
    bool listen(std::string* why) {
        addrinfo hints{}, *found = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        std::string port = std::to_string(address_.port);
        if (int e = getaddrinfo(address_.host.c_str(), port.c_str(), &hints, &found); e != 0) {
            *why = gai_strerror(e);
            return false;
        }
        *why = "no address";
        for (addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
            int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            // The address is this console's alone: no SO_REUSEPORT, so a second console
            // (or anything else) on the port is a plain "cannot listen".
            int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
                *why = std::strerror(errno);
                ::close(fd);
                continue;
            }
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            listenFd_ = fd;
        }
        freeaddrinfo(found);
        return listenFd_ >= 0;
    }

    // One wait and what it found: connections, the pages' key links, the hub's news.
    void turn() {
        std::vector<pollfd> fds;
        fds.push_back({nowMs() >= acceptAfterMs_ ? listenFd_ : -1, POLLIN, 0});
        fds.push_back({wakeRead_, POLLIN, 0});
        std::vector<uint64_t> connOf;
        for (auto& [id, c] : conns_) {
            short events = c->kind == Conn::Kind::Answer ? 0 : POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            connOf.push_back(id);
        }
        std::vector<std::string> linkOf;
        keys_.pollFds(fds, linkOf);
        int64_t now = nowMs();
        int timeout = int(std::clamp<int64_t>(nextDeadline(now) - now, 1, 1000));
        int n = poll(fds.data(), fds.size(), timeout);
        now = nowMs();
        if (n > 0) {
            if (fds[1].revents) {
                char buf[256];
                while (::read(wakeRead_, buf, sizeof buf) > 0) {
                }
            }
            // What has arrived is read before anyone new is let in, so a request or
            // a token already here is never taken for an idle client's.
            for (size_t i = 0; i < connOf.size(); ++i)
                if (short r = fds[2 + i].revents) serviceConn(connOf[i], r, now);
            for (size_t i = 0; i < linkOf.size(); ++i)
                if (short r = fds[2 + connOf.size() + i].revents) keys_.service(linkOf[i], r, now);
            reap();
            if (fds[0].revents) accept(now);
        }
        expire(now);
        pushAll();
        reap();
    }

    int64_t nextDeadline(int64_t now) const {
        int64_t next = now + 1000;
        for (auto& [id, c] : conns_) {
            switch (c->kind) {
                case Conn::Kind::Head: next = std::min(next, c->sinceMs + kHeadMs); break;
                case Conn::Kind::Linger: next = std::min(next, c->sinceMs + kLingerMs); break;
                case Conn::Kind::Answer: break;
                case Conn::Kind::Page:
                    next = std::min(next, c->authed ? (c->pingMs ? c->pingMs + kPongMs : c->heardMs + kPingMs)
                                                    : c->sinceMs + kHelloMs);
                    break;
            }
            if (!c->out.empty()) next = std::min(next, c->drainedMs + kStallMs);
        }
        next = keys_.nextDeadline(next);
        if (acceptAfterMs_ > now) next = std::min(next, acceptAfterMs_);
        return next;
    }

    // ------------------------------------------------------------ connections

    void accept(int64_t now) {
        for (int taken = 0; taken < kAcceptBurst; ++taken) {
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE) {
                    // Out of descriptors: a full table fails accept whether or not a
                    // client waits, and none is closed for nobody. For one that waits
                    // a client without the token gives way, or, with none to give way,
                    // the reserve lets the newcomer in to be closed, so the queue
                    // moves and the loop never spins on it.
                    if (!clientWaits()) return;
                    if (giveWay(std::string(), false, now)) {
                        reap();
                        continue;
                    }
                    if (reserveFd_ >= 0) {
                        ::close(reserveFd_);
                        reserveFd_ = -1;
                        int in = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                        if (in >= 0) ::close(in);
                        reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    }
                    acceptAfterMs_ = now + 250;
                    return;
                }
                // The like of it: not asked again for a while; EAGAIN: no more for now.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                    acceptAfterMs_ = now + 250;
                return;
            }
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // a key's echo goes at once
            auto c = std::make_unique<Conn>();
            c->id = ++connIds_;
            c->fd = fd;
            c->peer = peerName(from);
            c->sinceMs = c->drainedMs = now;
            makeRoomFor(c->peer, now);
            if (conns_.size() >= kMaxConnections || countFrom(c->peer) >= kMaxPerPeer) {
                ::close(fd);  // none of them can give way
                continue;
            }
            conns_[c->id] = std::move(c);
        }
    }

    bool clientWaits() const {
        pollfd p{listenFd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    // Room for one more: a client with nothing to show for itself gives way, a
    // request not yet whole or a page's socket without the token, oldest first
    // (samePeer: of that address only). Each is read first, so one whose request
    // or token has come is never closed; last, a client that was answered and is
    // only read from for a while. False when none can give way.
    bool giveWay(const std::string& peer, bool samePeer, int64_t now) {
        std::vector<Conn*> order;
        for (auto& [id, c] : conns_) {
            if (c->fd < 0 || c->authed || (samePeer && c->peer != peer)) continue;
            if (c->kind == Conn::Kind::Head || c->kind == Conn::Kind::Page) order.push_back(c.get());
        }
        for (Conn* c : order) {  // the map is in id order: oldest first
            Conn::Kind was = c->kind;
            size_t had = c->in.size();
            readConn(*c, now);
            if (c->fd < 0) return true;  // it had gone
            if (c->kind == was && !c->authed && c->in.size() == had) {
                drop(*c);
                return true;
            }
        }
        for (auto& [id, c] : conns_)
            if (c->fd >= 0 && c->kind == Conn::Kind::Linger && (!samePeer || c->peer == peer)) {
                drop(*c);
                return true;
            }
        return false;
    }
    static std::string peerName(const sockaddr_storage& a) {
        char buf[INET6_ADDRSTRLEN] = "?";
        if (a.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, buf, sizeof buf);
        else if (a.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, buf, sizeof buf);
        return buf;
    }

    size_t countFrom(const std::string& peer) const {
        size_t n = 0;
        for (auto& [id, c] : conns_) n += c->peer == peer;
        return n;
    }

    // At a bound, a client without the token gives way: clients without it
    // never keep the sysop's page out.
    void makeRoomFor(const std::string& peer, int64_t now) {
        bool full = conns_.size() >= kMaxConnections, peerFull = countFrom(peer) >= kMaxPerPeer;
        if (!full && !peerFull) return;
        giveWay(peer, peerFull, now);  // one of its own when the address is at its bound
        reap();
    }

    void drop(Conn& c) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
        queued_ -= c.out.size();
        c.out.clear();
        c.out.shrink_to_fit();
        c.in.clear();
        c.in.shrink_to_fit();
    }
    // A client that stopped taking what it is sent: reset, so nothing of it
    // waits in the kernel for a window that never opens.
    void abandon(Conn& c) {
        linger now{1, 0};
        if (c.fd >= 0) setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        drop(c);
    }

    void serviceConn(uint64_t id, short revents, int64_t now) {
        auto it = conns_.find(id);
        if (it == conns_.end() || it->second->fd < 0) return;
        Conn& c = *it->second;
        if (revents & POLLOUT) flush(c, now);
        if (c.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR)) && c.kind != Conn::Kind::Answer) readConn(c, now);
    }

    void readConn(Conn& c, int64_t now) {
        char buf[4096];
        bool ended = false;
        for (;;) {
            size_t room = c.kind == Conn::Kind::Linger ? sizeof buf : std::min(sizeof buf, kReadCap - c.in.size());
            if (room == 0) break;  // what it has sent is enough to judge it by
            ssize_t n = ::recv(c.fd, buf, room, 0);
            if (n > 0) {
                if (c.kind == Conn::Kind::Linger) {
                    c.lingered += size_t(n);
                    if (c.lingered > kLingerBytes) return drop(c);
                    continue;
                }
                c.in.append(buf, size_t(n));
                continue;
            }
            if (n == 0) {  // the client has said all it will: what it said is still answered
                ended = true;
                break;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return drop(c);
            if (errno != EINTR) break;
        }
        if (c.kind == Conn::Kind::Head) takeRequest(c, now);
        else if (c.kind == Conn::Kind::Page) takeFrames(c, now);
        if (ended && c.kind != Conn::Kind::Answer) drop(c);
    }

    static constexpr size_t kReadCap = web::kMaxHeadBytes + 2 * web::ws::kMaxClientPayload;

    void flush(Conn& c, int64_t now) {
        while (!c.out.empty() && c.fd >= 0) {
            ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out.erase(0, size_t(n));
                queued_ -= size_t(n);
                c.drainedMs = now;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            return drop(c);
        }
        if (c.out.empty() && c.kind == Conn::Kind::Answer) {
            // Told; what the client still sends is read a little while and dropped,
            // so the answer is not lost to a reset.
            ::shutdown(c.fd, SHUT_WR);
            c.kind = Conn::Kind::Linger;
            c.sinceMs = now;
        }
        if (c.out.empty() && c.kind == Conn::Kind::Page && c.closing) drop(c);
        if (c.kind == Conn::Kind::Page && c.authed && c.out.size() < kOutHigh) push(c);
    }

    // Queues bytes for c, sent now as far as its socket takes them. A connection
    // whose queue would pass its bound, or the console's, is reset: what a client
    // that does not read may cost is bounded, whatever it asks for.
    void send(Conn& c, const std::string& bytes, int64_t now) {
        if (c.fd < 0) return;
        size_t bound = c.kind == Conn::Kind::Page ? kPageOutMax : kAnswerOutMax;
        if (c.out.size() + bytes.size() > bound || queued_ + bytes.size() > kTotalOutMax) {
            if (c.kind == Conn::Kind::Page) keys_.releaseAll(c.id);
            return abandon(c);
        }
        if (c.out.empty()) c.drainedMs = now;
        c.out += bytes;
        queued_ += bytes.size();
        flush(c, now);
    }

    void answer(Conn& c, int status, const std::string& type, const std::string& body, int64_t now,
                const std::string& headers = "") {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
        head += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\n"
                "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                "Cross-Origin-Resource-Policy: same-origin\r\n" +
                headers + "\r\n";
        c.kind = Conn::Kind::Answer;
        c.in.clear();
        if (queued_ + head.size() + body.size() > kTotalOutMax && status == 200)
            return refuse(c, 503, "The console is busy sending; ask again in a moment.", now);
        send(c, head + body, now);
    }
    void refuse(Conn& c, int status, const std::string& why, int64_t now) {
        answer(c, status, "text/plain; charset=utf-8", why + "\n", now);
    }

    void takeRequest(Conn& c, int64_t now) {
        web::HttpHead head;
        size_t used = 0;
        switch (web::parseHead(c.in, &head, &used)) {
            case web::HeadState::Incomplete: return;
            case web::HeadState::TooLarge: return refuse(c, 431, "The request's head is too long.", now);
            case web::HeadState::Bad: return refuse(c, 400, "That is not a request this console reads.", now);
            case web::HeadState::Complete: break;
        }
        // Another page's request (a link, an image, a script of another port of
        // this host) is refused before anything else is done for it.
        std::string origin = head.header("origin"), host = head.header("host");
        if (!web::fetchSiteAllowed(head.header("sec-fetch-site")))
            return refuse(c, 403, "Only the console's own page may ask that.", now);
        if (head.has("origin") && !web::originAllowed(origin, host, address_, port_)) {
            sayRefused("Origin", origin, "its own page's, " + expectedOrigins());
            return refuse(c, 403, "Only the console's own page may ask that (" + expectedOrigins() + ").", now);
        }
        if (!web::hostAllowed(host, address_, port_)) {
            sayRefused("Host", host, expectedHosts());
            return refuse(c, 403,
                          "This console answers only at its own address (" + expectedHosts() +
                              "). Behind a reverse proxy: pass the Host the browser asked for (nginx: "
                              "proxy_set_header Host $http_host) and start the console with --web-origin.",
                          now);
        }
        if (head.hasBody())  // nothing here takes a body: refused unread
            return refuse(c, 413, "This console takes no request bodies.", now);
        if (head.method != "GET") return refuse(c, 405, "Only GET is answered here.", now);
        c.in.erase(0, used);
        route(c, head, now);
    }

    // The console's address as a URL writes it (an IPv6 one in brackets).
    std::string shownHost() const {
        return address_.host.find(':') != std::string::npos ? "[" + address_.host + "]" : address_.host;
    }
    // What this console answers to, for a sysop who wonders why a request was refused.
    std::string expectedHosts() const {
        std::string own = shownHost() + ":" + std::to_string(port_);
        if (address_.wildcard()) own = "any IP address of this machine with :" + std::to_string(port_);
        if (address_.loopback()) own += " or localhost:" + std::to_string(port_);
        if (!address_.publicOrigin.empty()) own += ", or the host of --web-origin " + address_.publicOrigin;
        return "expected " + own;
    }
    std::string expectedOrigins() const {
        std::string own = "http:// and the Host asked";
        if (!address_.publicOrigin.empty()) own = address_.publicOrigin + " or " + own;
        return "expected " + own;
    }
    // Said once for each refused value (a few of them): a flood of odd requests
    // does not fill the sysop's screen.
    void sayRefused(const char* what, const std::string& value, const std::string& expected) {
        std::string key = std::string(what) + " " + value;
        if (refusalsSaid_.count(key) || refusalsSaid_.size() >= 8) return;
        refusalsSaid_.insert(key);
        std::string shown;
        for (char ch : value.substr(0, 100)) shown += (ch >= 32 && ch < 127) ? ch : '?';
        std::fprintf(stderr, "morvath: refused a request with %s: %s (%s)\n", what,
                     shown.empty() ? "(none)" : shown.c_str(), expected.c_str());
        std::fflush(stderr);
    }

    void route(Conn& c, const web::HttpHead& head, int64_t now) {
        // The page and its parts hold no secret: the token stays in the page's
        // address (after '#'), which no request carries.
        if (head.path == "/" || head.path == "/index.html")
            return answer(c, 200, "text/html; charset=utf-8", web::kPageHtml, now,
                          "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self'; "
                          "connect-src 'self'; img-src 'self'; frame-ancestors 'none'; form-action 'none'\r\n");
        if (head.path == "/console.js") return answer(c, 200, "text/javascript; charset=utf-8", web::kPageJs, now);
        if (head.path == "/console.css") return answer(c, 200, "text/css; charset=utf-8", web::kPageCss, now);
        if (head.path == "/glyphs.js") return answer(c, 200, "text/javascript; charset=utf-8", web::kPageGlyphs, now);
        if (head.path == "/live") return upgrade(c, head, now);
        if (head.path != "/recordings" && head.path != "/replay") return refuse(c, 404, "Nothing here.", now);
        if (!web::tokenMatches(web::bearerToken(head.header("authorization")), token_))
            return refuse(c, 401, "Open the address morvath --web printed (with its token).", now);
        if (options_.recordDir.empty()) return refuse(c, 404, "This console shows no recordings.", now);
        if (std::string why; !recordDirectoryFit(options_.recordDir, &why)) {
            if (!recordDirSaid_) std::fprintf(stderr, "morvath: recordings not shown: %s\n", why.c_str());
            recordDirSaid_ = true;
            return refuse(c, 403, "The recordings are not shown: " + why + ".", now);
        }
        recordDirSaid_ = false;
        if (head.path == "/recordings") {
            std::string out = "[";
            for (const std::string& name : recordings_.list()) out += (out.size() > 1 ? "," : "") + jsonString(name);
            return answer(c, 200, "application/json", out + "]", now);
        }
        std::string why;
        std::string json = recordings_.replay(web::queryValue(head.query, "name"), &why);
        if (json.empty()) return refuse(c, 404, "That recording: " + why + ".", now);
        answer(c, 200, "application/json", json, now);
    }

    // The page's socket: a WebSocket, whose handshake a browser always sends with
    // the page's Origin.
    void upgrade(Conn& c, const web::HttpHead& head, int64_t now) {
        std::string key = head.header("sec-websocket-key"), connection = head.header("connection");
        for (char& ch : connection) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::string upgradeTo = head.header("upgrade");
        for (char& ch : upgradeTo) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (!head.has("origin")) return refuse(c, 403, "Only the console's own page may ask that.", now);
        if (upgradeTo != "websocket" || connection.find("upgrade") == std::string::npos ||
            head.header("sec-websocket-version") != "13" || !web::websocketKeyValid(key))
            return refuse(c, 400, "The console's page speaks WebSocket here.", now);
        c.kind = Conn::Kind::Page;
        c.sinceMs = c.heardMs = now;
        send(c,
             "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + web::websocketAccept(key) + "\r\n\r\n",
             now);
        takeFrames(c, now);
    }

    // ------------------------------------------------------------ a page's socket

    void takeFrames(Conn& c, int64_t now) {
        web::WsFrame f;
        while (c.fd >= 0 && !c.closing) {
            web::FrameState s = web::takeFrame(c.in, &f);
            if (s == web::FrameState::Incomplete) return;
            if (s == web::FrameState::Bad) return closePage(c, 1002, now);
            c.heardMs = now;
            c.pingMs = 0;
            // Before the token nothing is answered: the page's first word is its token.
            if (!c.authed && f.opcode != web::ws::kText) return closePage(c, 1008, now);
            switch (f.opcode) {
                case web::ws::kPing:
                    // A page that is not reading gets no pong heaped up for it.
                    if (c.out.size() < kOutHigh) send(c, web::makeFrame(web::ws::kPong, f.payload), now);
                    break;
                case web::ws::kPong: break;
                case web::ws::kClose: return closePage(c, 1000, now);
                case web::ws::kText: message(c, f.payload, now); break;
                default: return closePage(c, 1003, now);
            }
        }
    }

    void closePage(Conn& c, int code, int64_t now) {
        send(c, web::makeFrame(web::ws::kClose, std::string{char(code >> 8), char(code & 0xFF)}), now);
        c.closing = true;
        c.in.clear();
        keys_.releaseAll(c.id);
        if (c.out.empty()) drop(c);
    }

    void tell(Conn& c, const std::string& json, int64_t now) { send(c, web::makeFrame(web::ws::kText, json), now); }

    // What a page says: "token T" first, then "take ID", "release ID", "key ID NAME".
    void message(Conn& c, const std::string& text, int64_t now) {
        size_t sp = text.find(' ');
        std::string verb = text.substr(0, sp), rest = sp == std::string::npos ? "" : text.substr(sp + 1);
        if (!c.authed) {
            if (verb != "token" || !web::tokenMatches(rest, token_)) return closePage(c, 1008, now);
            // Only pages with the token count here, so none without it keeps the sysop's out.
            size_t pages = 0;
            for (auto& [id, other] : conns_) pages += other->authed && other->fd >= 0;
            if (pages >= kMaxPages) return closePage(c, 1013, now);  // "try again later": one must close
            c.authed = true;
            tell(c,
                 std::string("{\"type\":\"hello\",\"watch_only\":") + (options_.watchOnly ? "true" : "false") +
                     ",\"recordings\":" + (options_.recordDir.empty() ? "false" : "true") + "}",
                 now);
            push(c);
            return;
        }
        size_t sp2 = rest.find(' ');
        std::string id = rest.substr(0, sp2), arg = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
        if (verb == "take") return take(c, id, now);
        if (verb == "release") return keys_.release(c.id, id, "given back", now);
        if (verb == "key") return keys_.key(c.id, id, arg, now);
        closePage(c, 1003, now);
    }

    void take(Conn& c, const std::string& id, int64_t now) {
        if (options_.watchOnly) return tellPage(c.id, keysJson(id, false, "watch only"));
        std::string path;
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            auto s = hub_.sessions.find(id);
            if (s != hub_.sessions.end() && !s->second.endedMs) path = s->second.path;
        }
        keys_.take(c.id, id, path, now);
    }

    // A message for a page, if it is still there to take one.
    void tellPage(uint64_t page, const std::string& json) {
        auto it = conns_.find(page);
        if (it == conns_.end() || it->second->fd < 0 || it->second->closing) return;
        tell(*it->second, json, nowMs());
    }
    static std::string keysJson(const std::string& id, bool held, const std::string& why) {
        return "{\"type\":\"keys\",\"id\":" + jsonString(id) + ",\"held\":" + (held ? "true" : "false") +
               ",\"why\":" + jsonString(why) + "}";
    }

    // ------------------------------------------------------------ time and news

    void expire(int64_t now) {
        for (auto& [id, cp] : conns_) {
            Conn& c = *cp;
            if (c.fd < 0) continue;
            bool late = false;
            switch (c.kind) {
                case Conn::Kind::Head: late = now - c.sinceMs >= kHeadMs; break;
                case Conn::Kind::Linger: late = now - c.sinceMs >= kLingerMs; break;
                case Conn::Kind::Answer: break;
                case Conn::Kind::Page:
                    if (!c.authed) {
                        late = now - c.sinceMs >= kHelloMs;
                    } else if (c.pingMs) {
                        late = now - c.pingMs >= kPongMs;  // a page that stopped reading
                    } else if (now - c.heardMs >= kPingMs && !c.closing) {
                        c.pingMs = now;
                        send(c, web::makeFrame(web::ws::kPing, "?"), now);
                    }
                    break;
            }
            if (!c.out.empty() && now - c.drainedMs >= kStallMs) late = true;
            if (late) {
                if (c.kind == Conn::Kind::Page) keys_.releaseAll(c.id);
                abandon(c);
            }
        }
        keys_.expire(now);
    }

    // Every page that can take more is sent what moved since it was last told.
    void pushAll() {
        uint64_t v;
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            v = hub_.version;
        }
        if (v == pushedVersion_) return;
        pushedVersion_ = v;
        for (auto& [id, c] : conns_)
            if (c->kind == Conn::Kind::Page && c->authed && c->fd >= 0 && c->out.size() < kOutHigh) push(*c);
        // A session that went takes its keys' stream along.
        std::vector<std::string> gone;
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            for (const std::string& id : keys_.sessions())
                if (auto s = hub_.sessions.find(id); s == hub_.sessions.end() || s->second.endedMs) gone.push_back(id);
        }
        for (const std::string& id : gone) keys_.end(id, "the session ended", nowMs());
    }

    void push(Conn& c) {
        if (c.closing) return;
        std::vector<std::string> messages;
        auto session = [](const std::string& id, const Hub::Session& s) {
            return "{\"type\":\"session\",\"info\":" + web::sessionInfoJson(id, s.info) + ",\"screen\":" + s.screen +
                   "}";
        };
        auto gone = [](const std::string& id) { return "{\"type\":\"gone\",\"id\":" + jsonString(id) + "}"; };
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            for (auto& [id, s] : hub_.sessions) {
                auto it = c.seen.find(id);
                if (s.endedMs) {
                    // An ended session: its end told, and first its last screen to a page
                    // that never saw it but was there while it ran.
                    if (it == c.seen.end() && (c.sinceMs >= s.endedMs || c.toldEnded.count(id))) continue;
                    if (it == c.seen.end()) messages.push_back(session(id, s));
                    messages.push_back(gone(id));
                    c.toldEnded.insert(id);
                    if (it != c.seen.end()) c.seen.erase(it);
                    continue;
                }
                if (it != c.seen.end() && it->second == s.version) continue;
                c.seen[id] = s.version;
                messages.push_back(session(id, s));
            }
            for (auto it = c.seen.begin(); it != c.seen.end();) {
                if (hub_.sessions.count(it->first)) {
                    ++it;
                    continue;
                }
                messages.push_back(gone(it->first));
                it = c.seen.erase(it);
            }
            for (auto it = c.toldEnded.begin(); it != c.toldEnded.end();)
                it = hub_.sessions.count(*it) ? std::next(it) : c.toldEnded.erase(it);
        }
        if (!c.readySent) messages.push_back("{\"type\":\"ready\"}");
        c.readySent = true;
        std::string frames;
        for (const std::string& m : messages) frames += web::makeFrame(web::ws::kText, m);
        if (!frames.empty()) send(c, frames, nowMs());
    }

    void reap() {
        for (auto it = conns_.begin(); it != conns_.end();) {
            if (it->second->fd < 0) {
                keys_.releaseAll(it->first);
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }

public:
    void setWake(int readEnd) { wakeRead_ = readEnd; }

private:
    WebOptions options_;
    Address address_;
    std::string token_;
    web::Recordings recordings_;
    int listenFd_ = -1, port_ = 0, wakeRead_ = -1;
    int reserveFd_ = -1;  // kept for the moment the console is out of descriptors
    size_t queued_ = 0;   // unsent bytes of every connection
    std::string tokenFile_;
    std::set<std::string> refusalsSaid_;
    bool recordDirSaid_ = false;
    Hub hub_;
    std::map<uint64_t, std::unique_ptr<Conn>> conns_;
    web::KeyStreams keys_{[this](uint64_t page, const std::string& json) { tellPage(page, json); }};
    uint64_t connIds_ = 0, pushedVersion_ = ~0ull;
    int64_t acceptAfterMs_ = 0;
};

}  // namespace

int runWebConsole(const WebOptions& options) {
    Address address;
    std::string why;
    if (!web::parseAddress(options.address, &address, &why)) {
        std::fprintf(stderr, "morvath: --web %s: %s\n", options.address.c_str(), why.c_str());
        return 64;
    }
    if (!options.publicOrigin.empty() && !web::parseOrigin(options.publicOrigin, &why)) {
        std::fprintf(stderr, "morvath: --web-origin %s: %s\n", options.publicOrigin.c_str(), why.c_str());
        return 64;
    }
    address.publicOrigin = options.publicOrigin;
    std::string token = web::makeToken();
    if (token.empty()) {
        std::fprintf(stderr, "morvath: no random bytes for the console's token\n");
        return 69;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "morvath: cannot make a pipe: %s\n", std::strerror(errno));
        return 71;
    }
    wakeWrite = pipeFds[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int status;
    {
        Console console(options, address, token);
        console.setWake(pipeFds[0]);
        status = console.serve();
    }
    wakeWrite = -1;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return status;
}

}  // namespace morvath
