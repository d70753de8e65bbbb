// The web console's collector: a thread that finds the sessions by their
// control sockets, watches each one's screen with "watch", asks them all "who"
// now and then, and keeps what it learns in the hub, which the console's loop
// reads to tell the pages.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/control/control_client.h"

namespace morvath::web {

// What the collector knows and the pages are told, behind one lock.
struct Hub {
    struct Session {
        std::string id, path;
        SessionInfo info;
        std::string screen = "null";  // screenJson of the last screen
        uint64_t version = 0;         // moves with every change of screen or info
        int64_t endedMs = 0;          // when it ended (the steady clock's ms), or 0: kept a while,
                                      // so that every page is told of it, however short it was
    };
    static constexpr int64_t kKeepEndedMs = 10000;
    std::mutex lock;
    uint64_t version = 0;                     // moves with every change of anything
    std::map<std::string, Session> sessions;  // by id

    int wakeFd = -1;  // a byte written here wakes the console's loop

    void touch(Session& s) {
        s.version = ++version;
        wake();
    }
    void wake() const;
};

class Collector {
public:
    // Runs until stopping, never blocking on a door: every stream is non-blocking.
    Collector(Hub& hub, const std::atomic<bool>& stopping);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    void run();

private:
    struct Watched;
    bool scan();
    // The "who" rounds, on a thread of their own, so that a slow answer never
    // keeps a new session's socket waiting to be watched.
    void askLoop();
    void askSoon();
    void shareIds();
    void forget(Watched& w);
    void dropEnded();
    void waitAndRead(int timeoutMs);
    void readWatched(Watched& w);
    void takeScreens(Watched& w);

    Hub& hub_;
    const std::atomic<bool>& stopping_;
    std::map<std::string, std::unique_ptr<Watched>> watched_;  // by socket path
    std::map<std::string, int64_t> retryAt_;                   // sockets that did not answer
    std::map<std::string, int> tries_;                         // and how often, in a row
    uint64_t ids_ = 0;
    int notifyFd_ = -1;    // the control directories watched: a new socket is scanned for at once
    bool rescan_ = false;  // the watch saw a change
    std::mutex askLock_;   // what the asker shares with the collector:
    std::condition_variable askWake_;
    bool askNow_ = false;
    std::map<std::string, std::string> idsByPath_;  // the watched sessions' ids by socket path
    std::set<int> parentWatches_;  // the watches of the directories the control directories are made in
};

// A session's "who" answer as the page reads it.
std::string sessionInfoJson(const std::string& id, const SessionInfo& info);

// 32 random bytes as hex; empty when the system gives none.
std::string makeToken();
// The token kept beside the control sockets, 0600, for the sysop's own tools:
// web-PORT.token, one a console, made once its port is held; its path, or empty.
std::string keepToken(const std::string& token, int port);

}  // namespace morvath::web
