// The session's control socket: how the sysop reaches a running door from
// another terminal. Every session serves its local screen on a UNIX socket in a
// directory of the user's own (mode 0700, the socket 0600); only peers of the
// same user (or root) are served.
//
// A peer sends one line: "who" (answered with one line of what the session is
// doing, then closed), "attach" (answered "keys" or "view", then the screen as
// it changes) or "watch" (the same, always "view": a watcher that never takes
// the keys, as the web console watches every session). Messages after either:
//   door -> peer  'S' 4000 bytes of cells (character, attribute), row, column,
//                 cursor shown (0 or 1)         the screen
//                 'E' length (2 bytes, little-endian) text   the session ended so
//                 'R' count (2 bytes, little-endian)         that many keys were refused:
//                                                            the door's queue was full
//   peer -> door  'K' key word (2 bytes, little-endian)      a local key
// The first watcher has the keys; later ones watch only, until it leaves. Its
// keys queue at the door and go to the PC's keyboard as it takes them.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios/keyboard.h"
#include "pc/bios/text_screen.h"
#include "pc/machine/clock.h"
#include "pc/machine/machine.h"

namespace morvath {

namespace control {
constexpr char kScreen = 'S', kEnd = 'E', kKey = 'K', kRefused = 'R';
constexpr size_t kScreenBytes = 1 + TextScreen::kRows * TextScreen::kCols * 2 + 3;
}  // namespace control

// What a session tells "who".
struct SessionInfo {
    int node = 0;
    std::string caller;
    std::string line;    // the line's kind (stdio, fd:, a device ...)
    int minutesLeft = 0;
    std::string doing;   // bulletin, news, MORE, chat, shell ...
    int64_t since = 0;   // when it began doing that, seconds since 1970
    int64_t pid = 0;     // the door's process
    std::string dropFile;  // the drop file it was started with (tells BBSes and nodes apart)
};
// One line of "who" (tab-separated), and back.
std::string infoLine(const SessionInfo& info);
bool parseInfoLine(const std::string& line, SessionInfo* info);

// What a watcher sent after "attach": the key words of whole 'K' messages, taken
// off the front of in (anything else there is dropped).
std::vector<uint16_t> takeKeys(std::string& in);
// Whether a watcher may press the key: a character (typed in the chat, an
// answer, Enter, Esc) or one of the sysop keys --attach offers (F8, F10, Home,
// End, PgDn, Up, Down). Never F5: the shell belongs to the door's own terminal.
bool watcherMayPress(uint16_t keyWord);
// The watcher's side: takes whole messages off the front of in into screen; true
// once an end message came (its text in ended). Keys the door refused are added
// to *refused. A part message stays in in.
bool takeMessages(std::string& in, TextScreen& screen, std::string* ended, uint64_t* refused = nullptr);

// A stream connected to the socket at path, or -1 with errno set (ECONNREFUSED:
// nobody listens there, its session died; EAGAIN: a session is there but its
// queue is full, it is not answering). Never waits: the stream is non-blocking.
int connectControl(const std::string& path);

// The directory of this user's control sockets: $XDG_RUNTIME_DIR/morvath, else
// morvath-UID in the temporary directory. Made when create is set; empty and why
// when it is missing or is not private to this user (then nothing is served).
std::string controlDirectory(bool create, std::string* why);
// Where the sysop's side looks: both of those places that exist and are private
// (a BBS may start its doors without the login's XDG_RUNTIME_DIR).
std::vector<std::string> controlDirectoriesToSearch(std::string* why);

// The door's end of it, serviced by the machine like any device.
class ControlServer : public Device {
public:
    static constexpr int kFrameIntervalMs = 30;  // screens at most this often while busy
    static constexpr int kBusyLookMs = 100;      // a busy door looks for peers this often
    static constexpr size_t kMaxPeers = 16;      // served at once; the listen queue holds as many
    static constexpr int kAskMs = 3000;          // a peer that has not asked by then is dropped
    static constexpr size_t kMaxQueuedKeys = 256;  // the sysop's keys waiting for the keyboard

    ControlServer(TextScreen& screen, BiosKeyboard& keyboard, Clock& clock, std::function<SessionInfo()> info);
    ~ControlServer() override;  // finish() if not done: the socket never outlives the session
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on the node's socket; false and why when it cannot (the session
    // goes on without one).
    bool open(int node, std::string* why);
    const std::string& path() const { return path_; }

    // The session has ended: watchers get the last screen and how, then the
    // socket goes. Safe to call more than once.
    void finish(const std::string& how);

    void service(bool idle) override;
    void pollFds(std::vector<WaitFd>& out) override;
    void polled(const WaitFd* fds, size_t count) override;

    size_t peers() const { return peers_.size(); }
    // Keys from watchers that a watcher may not press (F5 among them), dropped.
    uint64_t refusedKeys() const { return refusedKeys_; }
    // The sysop's keys still waiting for room in the keyboard.
    size_t queuedKeys() const { return queuedKeys_.size(); }

private:
    struct Peer {
        int fd = -1;
        enum class State { Asking, Watching } state = State::Asking;
        bool keys = false;
        int64_t acceptedMs = 0;
        std::string in, out;
        uint64_t sentVersion = ~0ull;
        bool readable = false, writable = false;
    };
    void lookNow();
    void acceptPeers();
    void readPeer(Peer& p);
    void writePeer(Peer& p);
    void sendScreen(Peer& p);
    void dropClosed();
    void feedKeyboard();

    TextScreen& screen_;
    BiosKeyboard& keyboard_;
    Clock& clock_;
    std::function<SessionInfo()> info_;
    int listenFd_ = -1;
    bool listenReady_ = false;
    std::string path_;
    std::vector<std::unique_ptr<Peer>> peers_;
    int64_t lastLookMs_ = 0;
    int64_t lastFrameMs_ = 0;
    bool finished_ = false;
    uint64_t refusedKeys_ = 0;
    std::deque<uint16_t> queuedKeys_;
    std::pair<uint64_t, uint64_t> socketFile_{};  // device and inode of the socket made
};

// --who and --attach: the sysop's side. Both return the program's exit status.
int listSessions(bool json);
int attachSession(const std::string& node);

}  // namespace morvath
