// Where the door tells the sysop how a session went: the session log (--log),
// the system log, and standard error when that cannot be the caller's line.
#pragma once
#include <string>

namespace morvath {

class SessionLog {
public:
    // path empty: no session log. syslog: failed starts go to the system log too
    // (ident "morvath"). stderrAllowed: problems are written on standard error.
    SessionLog(std::string path, bool syslog, bool stderrAllowed);
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    void setStderrAllowed(bool allowed) { stderrAllowed_ = allowed; }

    // One line in the session log, with the time in front. A log that cannot be
    // written is said once on standard error (when allowed) and the session goes on.
    void record(const std::string& line);
    // A reason the door cannot run: "morvath: " + line on standard error (when
    // allowed), in the session log and in the system log.
    void problem(const std::string& line);

private:
    std::string path_;
    bool syslog_;
    bool stderrAllowed_;
    bool logFailed_ = false;
    bool syslogOpen_ = false;
};

}  // namespace morvath
