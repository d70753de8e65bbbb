// --who and --attach: the sysop's side of the control sockets.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/control/control_client.h"
#include "host/control/control_socket.h"
#include "host/services/host_clock.h"
#include "host/terminal/terminal.h"

namespace morvath {

namespace {

constexpr uint8_t kDetachChar = 0x1D;  // Ctrl-]
constexpr int kNoteMs = 3000;
constexpr const char* kNotAnswering = "not answering";
// --who's and --attach's own exit statuses (sysexits: unavailable, I/O error).
constexpr int kNoSuchSession = 69;
constexpr int kTerminalUnusable = 74;

using Found = FoundSession;

// The steady clock for a deadline, as a plain call (no clock object: the
// sanitizer's check of a virtual call takes a descriptor of its own, which a
// console out of descriptors does not have).
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Sends all of s within timeoutMs (the stream is non-blocking: a session that
// does not read never holds the sysop's command).
bool sendAll(int fd, const std::string& s, int timeoutMs) {
    int64_t deadline = steadyMs() + timeoutMs;
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        int64_t left = deadline - steadyMs();
        pollfd p{fd, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
    }
    return true;
}

namespace {

// Who a session is, asked of many at once: one deadline for all of them, so a
// sysop's --who never waits longer however many sessions do not answer.
struct Asked {
    int fd = -1;
    std::string got;
    bool answered = false;
};

void askAll(std::vector<Asked>& asked, int timeoutMs) {
    int64_t deadline = steadyMs() + timeoutMs;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Asked*> whose;
        for (Asked& a : asked) {
            if (a.fd < 0 || a.answered) continue;
            fds.push_back({a.fd, POLLIN, 0});
            whose.push_back(&a);
        }
        int64_t left = deadline - steadyMs();
        if (fds.empty() || left <= 0) return;
        int n = poll(fds.data(), fds.size(), int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0 && whose[i]->got.size() < 4096) whose[i]->got.append(buf, size_t(r));
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR) || whose[i]->got.find('\n') != std::string::npos)
                whose[i]->answered = true;
        }
    }
}

}  // namespace

// Reads up to the first newline, within timeoutMs all told (a peer that drips
// bytes does not hold us); what came after it stays in rest.
bool readLine(int fd, std::string* line, std::string* rest, int timeoutMs) {
    std::vector<Asked> one{Asked{fd, {}, false}};
    askAll(one, timeoutMs);
    size_t nl = one[0].got.find('\n');
    if (nl == std::string::npos) return false;
    *line = one[0].got.substr(0, nl);
    if (rest) *rest = one[0].got.substr(nl + 1);
    return true;
}

std::string jsonString(const std::string& utf8Text) {
    std::string out = "\"";
    for (unsigned char c : utf8Text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// The running sessions, by node. Sockets of sessions that died are removed.
std::vector<Found> findSessions(std::string* why) {
    std::vector<Found> found;
    std::vector<Asked> asked;  // one for each found, in the same order
    for (const std::string& dir : controlDirectoriesToSearch(why)) {
        DIR* d = opendir(dir.c_str());
        if (!d) {
            if (why) *why = dir + ": " + std::strerror(errno);
            continue;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 9 && n.compare(0, 4, "node") == 0 && n.compare(n.size() - 5, 5, ".sock") == 0)
                names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string path = dir + "/" + n;
            int fd = connectControl(path);
            if (fd < 0 && errno == ECONNREFUSED) {
                ::unlink(path.c_str());  // nobody listens: its session died
                continue;
            }
            if (fd < 0 && errno != EAGAIN) continue;
            if (fd >= 0 && !sendAll(fd, "who\n", 0)) {  // a few bytes always fit a new stream
                ::close(fd);
                fd = -1;
            }
            Found f;
            f.path = path;
            f.info.node = std::atoi(n.c_str() + 4);  // "node12.sock", "node12-345.sock"
            // The door's pid, for one that will not answer: the listener's own
            // credentials (given at connect, before it accepts), else its name's.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0)
                f.info.pid = cred.pid;
            else if (size_t dash = n.find('-'); dash != std::string::npos)
                f.info.pid = std::atoll(n.c_str() + dash + 1);
            found.push_back(f);
            asked.push_back(Asked{fd, {}, false});
        }
    }
    askAll(asked, kAnswerMs);
    for (size_t i = 0; i < found.size(); ++i) {
        if (asked[i].fd >= 0) ::close(asked[i].fd);
        std::string line = asked[i].got.substr(0, asked[i].got.find('\n'));
        int64_t pid = found[i].info.pid;
        if (asked[i].answered && parseInfoLine(line, &found[i].info)) continue;
        found[i].info.pid = pid;  // what a half line may have left
        // Alive but silent (its sysop is in the shell, or it is stopped, or its
        // queue is full): listed all the same.
        SessionInfo& s = found[i].info;
        s.caller = "?";
        s.line = "?";
        s.doing = kNotAnswering;
        s.since = std::time(nullptr);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.info.node < b.info.node; });
    return found;
}

namespace {

std::string clockTime(int64_t since) {
    std::time_t t = std::time_t(since);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// A text from the session (a caller's name from the drop file) as the sysop's
// terminal may show it: CP437 glyphs in UTF-8, never a control byte.
std::string printable(const std::string& cp437) {
    std::string out;
    for (unsigned char b : cp437) {
        if (b < 0x20 || b == 0x7F)
            out.push_back('?');
        else if (b >= 0x80)
            out += utf8(cp437ToUnicode(b));
        else
            out.push_back(char(b));
    }
    return out;
}

// Characters a UTF-8 text takes on a terminal (one a code point here: CP437's
// glyphs are all narrow).
size_t shownWidth(const std::string& utf8Text) {
    size_t n = 0;
    for (unsigned char c : utf8Text) n += (c & 0xC0) != 0x80;
    return n;
}

// The sessions as a table whose columns fit what they hold; numbered for a menu,
// with the drop file when it tells sessions of one node apart.
void printSessions(const std::vector<Found>& found, bool numbered, bool withDropFile = false) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"NODE", "CALLER", "LINE", "LEFT", "AT", "SINCE", "PID"});
    if (withDropFile) rows[0].push_back("DROP FILE");
    for (const Found& f : found) {
        const SessionInfo& s = f.info;
        rows.push_back({std::to_string(s.node), printable(s.caller), printable(s.line),
                        std::to_string(s.minutesLeft) + " min", printable(s.doing), clockTime(s.since),
                        s.pid > 0 ? std::to_string(s.pid) : "?"});
        if (withDropFile) rows.back().push_back(printable(s.dropFile));
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], shownWidth(row[c]));
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = !numbered ? std::string() : r == 0 ? "    " : (r < 10 ? " " : "") + std::to_string(r) + ") ";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            line += rows[r][c];
            if (c + 1 < rows[r].size()) line += std::string(width[c] - shownWidth(rows[r][c]) + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

void printSessionsJson(const std::vector<Found>& found) {
    std::string out = "[";
    for (size_t i = 0; i < found.size(); ++i) {
        const SessionInfo& s = found[i].info;
        out += std::string(i ? ",\n " : "") + "{\"node\": " + std::to_string(s.node) +
               ", \"caller\": " + jsonString(printable(s.caller)) + ", \"line\": " + jsonString(printable(s.line)) +
               ", \"minutes_left\": " + std::to_string(s.minutesLeft) + ", \"at\": " + jsonString(printable(s.doing)) +
               ", \"since\": " + std::to_string(s.since) + ", \"pid\": " + (s.pid > 0 ? std::to_string(s.pid) : "null") +
               ", \"drop_file\": " + jsonString(printable(s.dropFile)) + ", \"answering\": " +
               (s.doing == kNotAnswering ? "false" : "true") + "}";
    }
    std::printf("%s]\n", out.c_str());
}

// The watcher's screen: what the session shows, with a note over the bottom row
// for a few seconds when there is one.
struct View {
    TextScreen session;
    TextScreen shown;
    std::string note;
    int64_t noteUntil = 0;

    void update(int64_t now) {
        for (int r = 0; r < TextScreen::kRows; ++r)
            for (int c = 0; c < TextScreen::kCols; ++c) shown.set(r, c, session.at(r, c));
        shown.setCursor(session.row(), session.col());
        shown.setCursorShape(session.cursorShape());
        if (!note.empty() && now < noteUntil) {
            std::string text = (" " + note + " ").substr(0, TextScreen::kCols);
            for (int c = 0; c < TextScreen::kCols; ++c)
                shown.set(TextScreen::kRows - 1, c, Cell{uint8_t(c < int(text.size()) ? text[size_t(c)] : ' '), 0x70});
        }
    }
    void say(const std::string& text, int64_t now) {
        note = text;
        noteUntil = now + kNoteMs;
    }
};

}  // namespace

int listSessions(bool json) {
    std::string why;
    std::vector<Found> found = findSessions(&why);
    if (json) {
        printSessionsJson(found);
        return 0;
    }
    if (found.empty()) {
        std::printf("no sessions of morvath are running%s\n", why.empty() ? "" : (" (" + why + ")").c_str());
        return 0;
    }
    printSessions(found, false);
    return 0;
}

// The session --attach means: the one whose door has that pid, else those on
// that node (or all of them): the only one, or the sysop picks from a menu.
const Found* chooseSession(const std::vector<Found>& found, const std::string& node, const std::string& why) {
    std::vector<const Found*> candidates;
    for (const Found& f : found)
        if (!node.empty() && std::to_string(f.info.pid) == node) return &f;
    for (const Found& f : found)
        if (node.empty() || std::to_string(f.info.node) == node) candidates.push_back(&f);
    if (candidates.empty()) {
        if (!node.empty())
            std::fprintf(stderr, "morvath: no session on node %s (nor of door pid %s) is running\n", node.c_str(),
                         node.c_str());
        else
            std::fprintf(stderr, "morvath: no sessions of morvath are running%s\n",
                         why.empty() ? "" : (" (" + why + ")").c_str());
        return nullptr;
    }
    if (candidates.size() == 1) return candidates[0];
    std::vector<Found> shown;
    for (const Found* f : candidates) shown.push_back(*f);
    printSessions(shown, true, !node.empty());
    std::printf("Watch which one (1-%zu)? ", shown.size());
    std::fflush(stdout);
    char buf[32] = {};
    if (!std::fgets(buf, sizeof buf, stdin)) return nullptr;
    long pick = std::strtol(buf, nullptr, 10);
    if (pick < 1 || pick > long(shown.size())) {
        std::fprintf(stderr, "morvath: no such session\n");
        return nullptr;
    }
    return candidates[size_t(pick - 1)];
}

// Asks the session to let us watch: the socket and whether we hold the keys, or
// -1 with the reason said.
int joinSession(const Found& target, bool* keys, std::string* rest) {
    int fd = connectControl(target.path);
    std::string answer;
    if (fd < 0 || !sendAll(fd, "attach\n") || !readLine(fd, &answer, rest, kAnswerMs) ||
        (answer != "keys" && answer != "view")) {
        std::fprintf(stderr, "morvath: node %d did not let us watch%s%s\n", target.info.node,
                     answer.empty() ? " (not answering)" : ": ", answer.c_str());
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *keys = answer == "keys";
    return fd;
}

enum class KeysOutcome { Go, Leave, Gone };

// The sysop's keys typed since the last look: Ctrl-] leaves, the keys the door
// takes from a watcher go to it, the rest get a note.
KeysOutcome forwardKeys(BiosKeyboard& keyboard, View& view, int fd, bool keys, int64_t now) {
    Regs r;
    while (!keyboard.empty()) {
        r.ax = 0x0000;
        keyboard.service(r);
        uint16_t word = r.ax;
        if ((word & 0xFF) == kDetachChar) return KeysOutcome::Leave;
        if (!watcherMayPress(word)) {
            view.say(word >> 8 == scan::kF5 ? "F5 (the shell) works only at the door's own terminal"
                                            : "That key does nothing from here",
                     now);
            continue;
        }
        if (!keys) {
            view.say("Watching only: another sysop has the keys", now);
            continue;
        }
        std::string msg(1, control::kKey);
        msg.push_back(char(word & 0xFF));
        msg.push_back(char(word >> 8));
        if (!sendAll(fd, msg)) return KeysOutcome::Gone;
    }
    return KeysOutcome::Go;
}

// Waits for the door or the terminal (at most a second, or until the note on
// screen is due to go) and takes what the door sent; false when it has gone.
bool awaitDoor(Terminal& term, int fd, const View& view, Clock& clock, int64_t now, std::string& in) {
    std::vector<WaitFd> fds;
    term.pollFds(fds);
    fds.push_back({fd, wait::kIn, 0});
    int timeout = view.noteUntil > now ? int(std::min<int64_t>(view.noteUntil - now, 1000)) : 1000;
    clock.waitForInput(fds, timeout);
    term.polled(fds.data(), fds.size() - 1);
    if (!fds.back().revents) return true;
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        in.append(buf, size_t(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

int attachSession(const std::string& node) {
    std::string why;
    std::vector<Found> found = findSessions(&why);
    const Found* target = chooseSession(found, node, why);
    if (!target) return kNoSuchSession;
    bool keys = false;
    std::string in;
    int fd = joinSession(*target, &keys, &in);
    if (fd < 0) return kNoSuchSession;
    int nodeNumber = target->info.node;

    HostClock clock;
    Machine machine(clock);  // the keyboard's home; nothing runs on it
    BiosKeyboard keyboard(machine);
    View view;
    TerminalOptions options;
    std::unique_ptr<Terminal> term = Terminal::open(view.shown, keyboard, clock, options, &why);
    if (!term) {
        ::close(fd);
        std::fprintf(stderr, "morvath: cannot use this terminal: %s\n", why.c_str());
        return kTerminalUnusable;
    }
    view.say(std::string(keys ? "Watching" : "Watching only (another sysop has the keys)") + " node " +
                 std::to_string(nodeNumber) + ". Ctrl-] leaves it running.",
             clock.monotonicMs());

    std::string ended;
    for (;;) {
        int64_t now = clock.monotonicMs();
        uint64_t refused = 0;
        bool gone = takeMessages(in, view.session, &ended, &refused);  // whole messages from the door
        if (refused)
            view.say(std::to_string(refused) + " key(s) not taken: the door's queue of keys is full", now);
        view.update(now);
        term->service(true);
        if (gone) break;
        KeysOutcome k = forwardKeys(keyboard, view, fd, keys, now);
        if (k == KeysOutcome::Leave) {
            term->finish();
            ::close(fd);
            std::printf("morvath: left node %d running\n", nodeNumber);
            return 0;
        }
        if (term->vanished()) {
            ::close(fd);
            return 0;
        }
        if (k == KeysOutcome::Gone || !awaitDoor(*term, fd, view, clock, now, in)) break;
    }
    term->finish();
    ::close(fd);
    if (ended.empty()) ended = "the session is gone";
    std::printf("morvath: node %d: %s\n", nodeNumber, ended.c_str());
    return 0;
}

}  // namespace morvath
