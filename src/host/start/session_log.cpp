#include "host/start/session_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace morvath {

SessionLog::SessionLog(std::string path, bool syslog, bool stderrAllowed)
    : path_(std::move(path)), syslog_(syslog), stderrAllowed_(stderrAllowed) {}

SessionLog::~SessionLog() {
    if (syslogOpen_) closelog();
}

void SessionLog::record(const std::string& line) {
    if (path_.empty() || logFailed_) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string text = std::string(stamp) + " morvath[" + std::to_string(getpid()) + "] " + line + "\n";
    // One write of the whole line on an O_APPEND descriptor: nodes sharing a log
    // never interleave within a line.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        logFailed_ = true;
        if (stderrAllowed_)
            std::fprintf(stderr, "morvath: cannot write the log %s: %s\n", path_.c_str(), std::strerror(err));
    }
}

void SessionLog::problem(const std::string& line) {
    if (stderrAllowed_) std::fprintf(stderr, "morvath: %s\n", line.c_str());
    record(line);
    if (syslog_) {
        // The connection is opened at the first problem; the destructor closes it only if that
        // happened.
        if (!syslogOpen_) {
            openlog("morvath", LOG_PID, LOG_USER);
            syslogOpen_ = true;
        }
        ::syslog(LOG_ERR, "%s", line.c_str());
    }
}

}  // namespace morvath
