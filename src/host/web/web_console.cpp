/*
 * Serves a web page that shows the screens of running sessions and lets one page at a time hold a
 * session's keys. A collector thread reads each session's "watch" stream and puts its screen and
 * info into the Hub. Each watching page has a server thread that waits on the Hub and sends the
 * sessions whose version moved. Keys go the other way, through an "attach" stream kept in the Hub
 * while a page holds them. The Hub's lock guards all that these threads share, and one stop flag
 * ends every loop before the threads are joined.
 */
#include "host/web/web_console.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "host/web/web_checks.h"
#include "host/web/web_page.h"
#include "host/web/web_screens.h"
#include "platform/bios/text_screen.h"

namespace morvath {

namespace {

using web::Address;
using web::replayJson;
using web::screenJson;
using Ms = std::chrono::milliseconds;

constexpr int kScanMs = 1000;        // sockets looked for this often
// Also how long a socket that did not answer is left alone before scan tries it again.
constexpr int kAskAgainMs = 15000;   // what each session is at, asked this often
constexpr int kKeepAliveMs = 15000;  // an idle page hears from us this often
constexpr size_t kMaxStreams = 6;    // pages watching at once (each holds a server thread)

// The signal handler does no more than set this flag, since neither a condition variable nor the
// server may be used from a handler. The stopper thread in serve polls it and does the rest.
std::atomic<bool> stopping{false};
void onStopSignal(int) { stopping = true; }

std::string infoJson(const std::string& id, const SessionInfo& i) {
    return "{\"id\":" + jsonString(id) + ",\"node\":" + std::to_string(i.node) + ",\"caller\":" + jsonString(i.caller) +
           ",\"line\":" + jsonString(i.line) + ",\"minutes_left\":" + std::to_string(i.minutesLeft) +
           ",\"at\":" + jsonString(i.doing) + "}";
}

// What the collector knows and the pages are told, behind one lock.
struct Hub {
    // An entry is made by the first screen or the first "who" answer, whichever comes first, so
    // the screen can still be "null" or the info still at its defaults.
    struct Session {
        std::string id, path;
        SessionInfo info;
        std::string screen = "null";  // screenJson of the last screen
        uint64_t version = 0;         // moves with every change of screen or info
        // Set and cleared together with keysHolder, under the lock. An empty holder is what take
        // reads as "the keys are free".
        int keysFd = -1;              // the "attach" stream of the page that holds the keys
        std::string keysHolder;       // that page's client id
    };
    std::mutex lock;
    std::condition_variable changed;
    uint64_t version = 0;  // moves with every change of anything
    std::map<std::string, Session> sessions;  // by id
    size_t streams = 0;

    // The caller holds the lock. The session takes the new hub version as its own: with the hub at
    // 7, both become 8, so a page that compares either number sees the change.
    void touch(Session& s) {
        s.version = ++version;
        changed.notify_all();
    }
    // The caller holds the lock. Calling it with no keys held does nothing, so it can be used
    // before any erase.
    void dropKeys(Session& s) {
        if (s.keysFd >= 0) ::close(s.keysFd);
        s.keysFd = -1;
        s.keysHolder.clear();
    }
};

// One session as the collector watches it: its "watch" stream.
struct Watched {
    std::string path, id;
    int fd = -1;
    // Bytes received but not yet taken as whole messages. A message may be split over several
    // reads.
    std::string in;
    TextScreen screen;
    // Starts at the largest value so that the first look at the screen counts as a change and is
    // published.
    uint64_t shownVersion = ~0ull;
    // Only a mark. The entry is erased by the next scan, so the pointers waitAndRead collected
    // stay valid while it goes through them.
    bool gone = false;
};

// Finds the sessions, watches each one's screen, and keeps the hub up to date,
// until stopping. Never blocks on a door: every stream is non-blocking.
class Collector {
public:
    explicit Collector(Hub& hub) : hub_(hub) {}
    ~Collector() {
        for (auto& [path, w] : watched_)
            if (w->fd >= 0) ::close(w->fd);
    }
    void run() {
        // Set one full interval back, so the first pass scans and asks at once.
        int64_t lastScan = -kScanMs, lastAsk = -kAskAgainMs;
        while (!stopping) {
            int64_t now = nowMs();
            if (now - lastScan >= kScanMs) {
                bool changedSet = scan();
                // A change in the set asks at once; otherwise a new session could show default
                // info for up to 15 seconds.
                if (changedSet || now - lastAsk >= kAskAgainMs) {
                    ask();
                    lastAsk = now;
                }
                lastScan = now;
            }
            // lastScan was taken before the scan, so its running time counts. If scanning and
            // asking took 1200 ms, this passes -200, which waitAndRead raises to 1.
            waitAndRead(int(kScanMs - (nowMs() - lastScan)));
        }
    }

private:
    static int64_t nowMs() {
        return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The socket paths there are now; true when the set changed.
    bool scan() {
        std::set<std::string> paths;
        std::string why;
        for (const std::string& dir : controlDirectoriesToSearch(&why)) {
            DIR* d = opendir(dir.c_str());
            if (!d) continue;
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                // "node" and ".sock" make 9 characters, so more than 9 asks for something between
                // them: "node1.sock" passes, "node.sock" does not.
                if (n.size() > 9 && n.compare(0, 4, "node") == 0 && n.compare(n.size() - 5, 5, ".sock") == 0)
                    paths.insert(dir + "/" + n);
            }
            closedir(d);
        }
        bool changedSet = false;
        int64_t now = nowMs();
        for (const std::string& p : paths) {
            if (watched_.count(p)) continue;
            if (auto later = retryAt_.find(p); later != retryAt_.end() && later->second > now) continue;
            auto w = std::make_unique<Watched>();
            w->path = p;
            // Ids are never used twice in a run. A socket path that goes away and comes back gets
            // a new id, so pages see one session go and another appear.
            w->id = "s" + std::to_string(++ids_);
            w->fd = startWatching(p, &w->in);
            if (w->fd < 0) {  // not answering (stopped, its sysop in the shell): looked at again later
                retryAt_[p] = now + kAskAgainMs;
                continue;
            }
            retryAt_.erase(p);
            // Screen data may have arrived in the same read as the answer. It is already in w->in,
            // where poll cannot report it, so it has to be taken here.
            takeScreens(*w);
            watched_[p] = std::move(w);
            changedSet = true;
        }
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (it->second->gone || !paths.count(it->first)) {
                // Before the erase, because forget needs the descriptor and the id to close the
                // stream and clear the hub's entry.
                forget(*it->second);
                it = watched_.erase(it);
                changedSet = true;
            } else {
                ++it;
            }
        }
        return changedSet;
    }

    // A "watch" stream to the session at path; what came after the answer goes into in.
    static int startWatching(const std::string& path, std::string* in) {
        int fd = connectControl(path);
        if (fd < 0) return -1;
        std::string answer;
        // Anything but "view" closes the stream and returns -1, and scan then puts the path on its
        // retry list.
        if (!sendAll(fd, "watch\n", 500) || !readLine(fd, &answer, in, 1000) || answer != "view") {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // What every watched session is at: one "who" round for all of them.
    void ask() {
        std::string why;
        // Done before the lock is taken, so pages and key presses do not wait while the sessions
        // are asked.
        std::vector<FoundSession> found = findSessions(&why);
        std::lock_guard<std::mutex> g(hub_.lock);
        for (const FoundSession& f : found) {
            auto w = watched_.find(f.path);
            // A session that is not watched has no id yet, so there is nothing to file its info
            // under.
            if (w == watched_.end()) continue;
            Hub::Session& s = hub_.sessions[w->second->id];
            s.id = w->second->id;
            s.path = f.path;
            s.info = f.info;
            // Touched even when the info is the same, so every round sends the session to the
            // pages again.
            hub_.touch(s);
        }
    }

    void forget(Watched& w) {
        if (w.fd >= 0) ::close(w.fd);
        w.fd = -1;
        std::lock_guard<std::mutex> g(hub_.lock);
        auto it = hub_.sessions.find(w.id);
        // No entry means that no screen or info was ever published, so the pages have nothing to
        // be told.
        if (it == hub_.sessions.end()) return;
        // The entry owns the keys' descriptor, which would stay open if the entry were erased
        // first.
        hub_.dropKeys(it->second);
        hub_.sessions.erase(it);
        // No session is left to touch, so the hub's version is moved by hand. Without it, waiting
        // pages would not wake to send their "gone" event.
        ++hub_.version;
        hub_.changed.notify_all();
    }

    void waitAndRead(int timeoutMs) {
        std::vector<pollfd> fds;
        std::vector<Watched*> whose;
        std::vector<int> keyStreams;
        for (auto& [path, w] : watched_) {
            if (w->fd < 0) continue;
            fds.push_back({w->fd, POLLIN, 0});
            whose.push_back(w.get());
        }
        {
            // The keys' streams carry the screen too: read and dropped, so the door never waits on us.
            std::lock_guard<std::mutex> g(hub_.lock);
            for (auto& [id, s] : hub_.sessions)
                if (s.keysFd >= 0) keyStreams.push_back(s.keysFd);
        }
        // These follow the watch streams, so below, an index under whose.size() is a watch stream
        // and any other is a keys' stream.
        for (int fd : keyStreams) fds.push_back({fd, POLLIN, 0});
        // The lock is not held while waiting. A timeout or an interrupting signal just returns to
        // run, which looks at the stop flag again.
        if (poll(fds.data(), fds.size(), std::max(timeoutMs, 1)) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (i < whose.size()) {
                readWatched(*whose[i]);
                continue;
            }
            // Read only while it is still a keys' stream: a page may have given it back since.
            std::lock_guard<std::mutex> g(hub_.lock);
            bool still = false;
            // The descriptor was copied before the wait. It may have been closed since and its
            // number given to another connection, whose data must not be eaten here.
            for (auto& [id, s] : hub_.sessions) still = still || s.keysFd == fds[i].fd;
            char buf[16384];
            while (still && ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
    }

    void readWatched(Watched& w) {
        char buf[16384];
        for (;;) {
            ssize_t n = ::recv(w.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                w.in.append(buf, size_t(n));
                continue;
            }
            // Zero means the other end closed. EAGAIN means all has been read, and after EINTR the
            // next poll reports whatever is left.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) w.gone = true;
            break;
        }
        // Also called when the stream has just ended, so whole messages that came before the end
        // still count.
        takeScreens(w);
    }

    // The whole messages in w.in; the hub told of a screen that changed.
    void takeScreens(Watched& w) {
        std::string ended;
        if (takeMessages(w.in, w.screen, &ended)) w.gone = true;
        if (w.screen.version() == w.shownVersion) return;
        w.shownVersion = w.screen.version();
        // Built before the lock is taken, which keeps the time pages are held up short.
        std::string json = screenJson(w.screen);
        std::lock_guard<std::mutex> g(hub_.lock);
        Hub::Session& s = hub_.sessions[w.id];
        s.id = w.id;
        s.path = w.path;
        s.screen = std::move(json);
        hub_.touch(s);
    }

    Hub& hub_;
    // Only the collector's thread uses this and the two members below, so they need no lock.
    std::map<std::string, std::unique_ptr<Watched>> watched_;  // by socket path
    std::map<std::string, int64_t> retryAt_;                   // sockets that did not answer
    uint64_t ids_ = 0;
};

// 32 random bytes as hex.
std::string makeToken() {
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped.
    // A failure gives an empty string, on which runWebConsole refuses to start.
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

// The token kept beside the control sockets, 0600, for the sysop's own tools.
void keepToken(const std::string& token) {
    std::string why;
    std::string dir = controlDirectory(true, &why);
    if (dir.empty()) return;
    std::string path = dir + "/web-token";
    ::unlink(path.c_str());
    // O_EXCL makes this fail if a file is at the path again after the unlink, so the token is
    // written only to a file created here with mode 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Giving up quietly is enough, as the console works without the file and prints the token in
    // its address.
    if (fd < 0) return;
    std::string line = token + "\n";
    // After a short write the file is removed, so that no tool reads half a token.
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) ::unlink(path.c_str());
    ::close(fd);
}

// A recording's name as the page may ask for it: a plain file name of the directory.
bool plainCastName(const std::string& name) {
    // ".cast" alone is 5 characters, so 6 asks for at least one before it. The loop below lets no
    // slash through, which keeps the name inside the recordings directory.
    if (name.empty() || name.size() > 200 || name[0] == '.' || name.size() < 6 ||
        name.compare(name.size() - 5, 5, ".cast") != 0)
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

// The sessions' states that moved since seen, as server-sent events.
std::string eventsSince(Hub& hub, std::map<std::string, uint64_t>& seen, bool& first) {
    // The caller holds the hub's lock, while seen and first belong to one page. A page gets the
    // latest state and not each step: if it saw version 4 and the session is now at 6, one event
    // goes out and 5 is skipped.
    std::string out;
    std::set<std::string> present;
    for (auto& [id, s] : hub.sessions) {
        present.insert(id);
        auto it = seen.find(id);
        if (it != seen.end() && it->second == s.version) continue;
        seen[id] = s.version;
        out += "event: session\ndata: {\"info\":" + infoJson(id, s.info) + ",\"screen\":" + s.screen + "}\n\n";
    }
    // Ids this page was told of that the hub no longer has. Erasing them makes sure each "gone" is
    // sent once.
    for (auto it = seen.begin(); it != seen.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        out += "event: gone\ndata: " + jsonString(it->first) + "\n\n";
        it = seen.erase(it);
    }
    // Sent once, after the first batch and even when there are no sessions, so a page can tell an
    // empty list from one still on its way.
    if (first) out += "event: ready\ndata: {}\n\n";
    first = false;
    return out;
}

class Console {
public:
    Console(const WebOptions& options, const Address& address, std::string token)
        : options_(options), address_(address), token_(std::move(token)) {}

    int serve() {
        // Must come before binding, because the socket options set there apply when the listening
        // socket is made.
        route();
        int port = address_.port;
        if (port == 0) {
            port = server_.bind_to_any_port(address_.host);
            if (port < 0) return fail("cannot listen on " + address_.host);
        } else if (!server_.bind_to_port(address_.host, port)) {
            return fail("cannot listen on " + address_.host + ":" + std::to_string(port));
        }
        // The port really bound, which differs from the given one when that was 0. The Host check
        // compares with it, so it is set before any request is served.
        port_ = port;
        // IPv6 needs brackets in a URL: "::1" is shown as "[::1]".
        std::string shown = address_.host.find(':') != std::string::npos ? "[" + address_.host + "]" : address_.host;
        std::printf("morvath: the web console is at http://%s:%d/?t=%s\n", shown.c_str(), port, token_.c_str());
        if (!address_.loopback())
            std::printf("morvath: listening beyond this machine on %s: put a reverse proxy with TLS in front of it\n",
                        address_.host.c_str());
        if (options_.watchOnly) std::printf("morvath: watch only: no page takes a session's keys\n");
        // When standard output is a pipe or a file, the address would otherwise sit in the buffer
        // while the server runs.
        std::fflush(stdout);

        std::thread collector([this] { Collector(hub_).run(); });
        std::thread stopper([this] {
            while (!stopping) std::this_thread::sleep_for(Ms(200));
            // Wakes the pages' threads, which could otherwise sleep for up to 15 seconds before
            // they saw the flag.
            hub_.changed.notify_all();
            server_.stop();
        });
        server_.listen_after_bind();
        // listen_after_bind may also return on its own. Without setting the flag here, the two
        // joins below would then wait for ever.
        stopping = true;
        hub_.changed.notify_all();
        stopper.join();
        collector.join();
        std::lock_guard<std::mutex> g(hub_.lock);
        // Comes after the joins, so the collector no longer reads these descriptors when they are
        // closed.
        for (auto& [id, s] : hub_.sessions) hub_.dropKeys(s);
        return 0;
    }

private:
    static int fail(const std::string& why) {
        std::fprintf(stderr, "morvath: %s\n", why.c_str());
        return 69;
    }

    // Every request: this console's own address, and the token. False with the
    // answer set when refused.
    bool admitted(const httplib::Request& req, httplib::Response& res, bool changesSomething) {
        // The checks run in the order host, origin, token, and the first to fail sets the answer.
        // A handler that gets false only has to return.
        if (!web::hostAllowed(req.get_header_value("Host"), address_, port_)) {
            res.status = 403;
            res.set_content("This console answers only at its own address.\n", "text/plain");
            return false;
        }
        if (changesSomething && !web::originAllowed(req.get_header_value("Origin"), address_, port_)) {
            res.status = 403;
            res.set_content("Only the console's own page may do that.\n", "text/plain");
            return false;
        }
        std::string given = web::tokenOf(req.get_param_value("t"), req.get_header_value("Cookie"));
        if (!web::tokenMatches(given, token_)) {
            res.status = 401;
            res.set_content("Open the address morvath --web printed (with its token).\n", "text/plain");
            return false;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        return true;
    }

    void route() {
        // The address is this console's alone: no SO_REUSEPORT, so a second console
        // (or anything else) on the port is a plain "cannot listen".
        server_.set_socket_options([](socket_t sock) {
            // Lets the console listen again right after a restart, while old connections on the
            // port are still in TIME_WAIT.
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.set_write_timeout(5, 0);  // a page that stops reading is let go
        server_.set_read_timeout(5, 0);
        server_.set_payload_max_length(4096);

        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admitted(req, res, false)) return;
            // Set before the branch, so the redirect carries it too and the following request for
            // "/" is admitted by the cookie alone. HttpOnly keeps it out of reach of the page's
            // script.
            res.set_header("Set-Cookie", "morvath_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
            if (req.has_param("t")) {  // the token goes into the cookie, out of the address bar
                res.set_redirect("/", 303);
                return;
            }
            res.set_header("Content-Security-Policy",
                           "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'");
            res.set_content(web::kPageHtml, "text/html; charset=utf-8");
        });
        server_.Get("/console.js", [this](const httplib::Request& req, httplib::Response& res) {
            if (admitted(req, res, false)) res.set_content(web::kPageJs, "text/javascript; charset=utf-8");
        });
        server_.Get("/console.css", [this](const httplib::Request& req, httplib::Response& res) {
            if (admitted(req, res, false)) res.set_content(web::kPageCss, "text/css; charset=utf-8");
        });
        server_.Get("/config", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admitted(req, res, false)) return;
            res.set_content(std::string("{\"watch_only\":") + (options_.watchOnly ? "true" : "false") +
                                ",\"recordings\":" + (options_.recordDir.empty() ? "false" : "true") + "}",
                            "application/json");
        });
        server_.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
        server_.Post("/take", [this](const httplib::Request& req, httplib::Response& res) { take(req, res); });
        server_.Post("/key", [this](const httplib::Request& req, httplib::Response& res) { key(req, res); });
        server_.Post("/release", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admitted(req, res, true)) return;
            release(req.get_param_value("client"), req.get_param_value("id"));
            res.set_content("released\n", "text/plain");
        });
        server_.Get("/recordings", [this](const httplib::Request& req, httplib::Response& res) {
            if (admitted(req, res, false)) res.set_content(recordings(), "application/json");
        });
        server_.Get("/replay", [this](const httplib::Request& req, httplib::Response& res) {
            if (!admitted(req, res, false)) return;
            std::string name = req.get_param_value("name");
            std::string json = options_.recordDir.empty() || !plainCastName(name)
                                   ? std::string()
                                   : replayJson(options_.recordDir + "/" + name);
            // One answer for three cases: no recordings directory, a name that is refused, and a
            // recording that gave no replay.
            if (json.empty()) {
                res.status = 404;
                res.set_content("No such recording.\n", "text/plain");
                return;
            }
            res.set_content(json, "application/json");
        });
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        if (!admitted(req, res, false)) return;
        std::string client = req.get_param_value("client");
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            // Tested and counted under one lock, so two pages cannot both take the last place. The
            // place is given back in the release callback below.
            if (hub_.streams >= kMaxStreams) {
                res.status = 503;
                res.set_content("Too many pages are watching; close one.\n", "text/plain");
                return;
            }
            ++hub_.streams;
        }
        // Shared pointers, because this handler returns before the provider first runs and the
        // state has to last as long as the stream.
        auto seen = std::make_shared<std::map<std::string, uint64_t>>();
        auto first = std::make_shared<bool>(true);
        // No hub version equals this at the start, so the first wait ends at once and the page
        // gets the current sessions without a change being needed.
        auto version = std::make_shared<uint64_t>(~0ull);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, first, version](size_t, httplib::DataSink& sink) {
                std::string out;
                {
                    std::unique_lock<std::mutex> g(hub_.lock);
                    hub_.changed.wait_for(g, Ms(kKeepAliveMs), [&] { return stopping || hub_.version != *version; });
                    if (stopping) return false;
                    *version = hub_.version;
                    out = eventsSince(hub_, *seen, *first);
                }
                // A line that starts with a colon is a comment in server-sent events and the
                // browser ignores it. Writing it also shows whether the page is still there, since
                // a failed write ends the stream.
                if (out.empty()) out = ": still here\n\n";
                return sink.write(out.data(), out.size());
            },
            [this, client](bool) {
                std::lock_guard<std::mutex> g(hub_.lock);
                --hub_.streams;
                for (auto& [id, s] : hub_.sessions)  // a page that went away leaves the keys
                    if (!client.empty() && s.keysHolder == client) hub_.dropKeys(s);
            });
    }

    void take(const httplib::Request& req, httplib::Response& res) {
        if (!admitted(req, res, true)) return;
        if (options_.watchOnly) {
            res.status = 403;
            res.set_content("watch only\n", "text/plain");
            return;
        }
        std::string id = req.get_param_value("id"), client = req.get_param_value("client");
        std::string path;
        // An empty client id must be refused, because an empty keysHolder means that nobody holds
        // the keys.
        if (client.empty() || client.size() > 64) {
            res.status = 400;
            return;
        }
        {
            std::lock_guard<std::mutex> g(hub_.lock);
            auto it = hub_.sessions.find(id);
            if (it == hub_.sessions.end()) {
                res.status = 404;
                return;
            }
            // A page that asks again for keys it already holds gets the same answer, and no second
            // stream is opened.
            if (it->second.keysHolder == client) return res.set_content("keys\n", "text/plain");
            if (!it->second.keysHolder.empty()) return res.set_content("view\n", "text/plain");
            path = it->second.path;
        }
        // Connecting and waiting for the answer happen without the lock, so a slow session does
        // not hold up the collector and the other pages.
        int fd = path.empty() ? -1 : connectControl(path);
        std::string answer, rest;
        if (fd >= 0 && (!sendAll(fd, "attach\n", 500) || !readLine(fd, &answer, &rest, 1000))) answer.clear();
        std::lock_guard<std::mutex> g(hub_.lock);
        auto it = hub_.sessions.find(id);
        // Looked up again because the lock was let go: the session may have ended, or another page
        // may have got the keys meanwhile. The new stream is then closed and this page only
        // watches.
        if (answer != "keys" || it == hub_.sessions.end() || !it->second.keysHolder.empty()) {
            if (fd >= 0) ::close(fd);
            return res.set_content("view\n", "text/plain");  // another sysop has them
        }
        // From here the hub owns the descriptor and dropKeys closes it. The collector also starts
        // to read and drop what arrives on it.
        it->second.keysFd = fd;
        it->second.keysHolder = client;
        res.set_content("keys\n", "text/plain");
    }

    void key(const httplib::Request& req, httplib::Response& res) {
        if (!admitted(req, res, true)) return;
        std::string id = req.get_param_value("id"), client = req.get_param_value("client");
        std::optional<uint16_t> word = web::keyWordOf(req.get_param_value("key"));
        // Two filters: the name must stand for a key at all, and that key must be one a watcher
        // may press.
        if (!word || !watcherMayPress(*word)) {
            res.status = 400;
            res.set_content("That key does nothing from here.\n", "text/plain");
            return;
        }
        // Held through the send as well, so no other thread can close the stream while the key is
        // being written.
        std::lock_guard<std::mutex> g(hub_.lock);
        auto it = hub_.sessions.find(id);
        if (options_.watchOnly || it == hub_.sessions.end() || client.empty() || it->second.keysHolder != client) {
            res.status = 409;
            res.set_content("This page does not hold that session's keys.\n", "text/plain");
            return;
        }
        // Three bytes: the message type, then the key word with its low byte first. The word
        // 0x1C0D goes out as 0x0D, 0x1C.
        std::string msg(1, control::kKey);
        msg.push_back(char(*word & 0xFF));
        msg.push_back(char(*word >> 8));
        // A stream that cannot take the message is given up. The page's next key then gets 409,
        // and it has to take the keys again.
        if (!sendAll(it->second.keysFd, msg, 200)) hub_.dropKeys(it->second);
        res.set_content("sent\n", "text/plain");
    }

    void release(const std::string& client, const std::string& id) {
        std::lock_guard<std::mutex> g(hub_.lock);
        auto it = hub_.sessions.find(id);
        // Only the holder's own id frees the keys; a release from another page changes nothing.
        if (it != hub_.sessions.end() && !client.empty() && it->second.keysHolder == client) hub_.dropKeys(it->second);
    }

    std::string recordings() const {
        std::string out = "[";
        if (options_.recordDir.empty()) return "[]";
        std::vector<std::string> names;
        if (DIR* d = opendir(options_.recordDir.c_str())) {
            while (dirent* e = readdir(d))
                if (plainCastName(e->d_name)) names.push_back(e->d_name);
            closedir(d);
        }
        // Sorting through reverse iterators puts the greatest name first. The limit of 200 below
        // therefore leaves out the names lowest in order.
        std::sort(names.rbegin(), names.rend());  // the newest first: names begin with the date
        for (size_t i = 0; i < names.size() && i < 200; ++i) out += (i ? "," : "") + jsonString(names[i]);
        return out + "]";
    }

private:
    WebOptions options_;
    Address address_;
    std::string token_;
    int port_ = 0;
    Hub hub_;
    httplib::Server server_;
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
    // Set after parseAddress, which overwrites the whole Address and would clear it.
    address.publicOrigin = options.publicOrigin;
    std::string token = makeToken();
    if (token.empty()) {
        std::fprintf(stderr, "morvath: no random bytes for the console's token\n");
        return 69;
    }
    keepToken(token);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a connection whose other end has closed then returns an error, which the senders
    // handle, where the signal would end the whole process.
    signal(SIGPIPE, SIG_IGN);
    Console console(options, address, token);
    return console.serve();
}

}  // namespace morvath
