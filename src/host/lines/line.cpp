/*
 * Turns a wiring string into an open line by testing fixed words first, then prefixes, and taking
 * whatever is left as a device path. Each branch checks or creates its descriptors and hands them
 * to an FdLine, which leaves the terminal settings alone until first use. Connecting and listening
 * block in here until they succeed, fail or are cancelled. UTF-8 is switched on last, in one place
 * for every kind.
 */
#include "host/lines/line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/lines/line_fd.h"
#include "host/lines/line_net.h"

namespace morvath {

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is never scanned.
    return s.rfind(prefix, 0) == 0;
}

// "N" of fd:N, a descriptor this process has open.
int inheritedFd(const std::string& digits, std::string* error) {
    // Six digits at most keep stoi within int, so it cannot throw: "7" gives 7, while "", "-1" and
    // "1234567" are refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits.size() > 6) {
        if (error) *error = "not a descriptor number: " + digits;
        return -1;
    }
    int fd = std::stoi(digits);
    if (!descriptorIsOpen(fd)) {
        if (error) *error = "descriptor " + digits + " is not open";
        return -1;
    }
    return fd;
}

}  // namespace

namespace {

std::unique_ptr<Line> openLineOfKind(const std::string& wiring, std::string* error, const LineOptions& options) {
    if (wiring.empty() || wiring == "none") {
        if (error) *error = "nothing is wired to this port";
        return nullptr;
    }
    if (wiring == "stdio") {
        if (!descriptorIsOpen(0) || !descriptorIsOpen(1)) {
            if (error) *error = "standard input or output is closed";
            return nullptr;
        }
        FdLineSetup s;
        s.readFd = 0;
        s.writeFd = 1;
        s.closeAtRelease = false;  // they stay the process's own
        return std::make_unique<FdLine>(std::move(s));
    }
    // The number starts after the first colon for both forms: "fd:5" and "telnet-fd:5" each yield
    // "5".
    bool telnet = startsWith(wiring, "telnet-fd:");
    if (telnet || startsWith(wiring, "fd:")) {
        int fd = inheritedFd(wiring.substr(wiring.find(':') + 1), error);
        if (fd < 0) return nullptr;
        FdLineSetup s;
        s.readFd = s.writeFd = fd;
        // No offers are sent on this line, unlike the one a listener accepts.
        if (telnet) s.telnet = std::make_unique<TelnetFilter>(TelnetFilter::Role::Passive);
        return std::make_unique<FdLine>(std::move(s));
    }
    bool connect = startsWith(wiring, "connect:");
    if (connect || startsWith(wiring, "listen:")) {
        std::string host, port;
        if (!splitHostPort(wiring.substr(wiring.find(':') + 1), &host, &port)) {
            if (error) *error = "expected HOST:PORT in " + wiring;
            return nullptr;
        }
        if (connect) return connectLine(host, port, error, options.cancelled);
        TelnetListener listener;
        if (!listener.open(host, port, error)) return nullptr;
        // An IPv6 host gets its brackets back, and the port is the one really bound: "[::1]:0" is
        // announced with the number the system picked.
        std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                            std::to_string(listener.port());
        std::string note = "waiting for a caller on " + where;
        if (options.log)
            options.log(note);
        else
            std::fprintf(stderr, "%s\n", note.c_str());
        return listener.accept(error, options.cancelled);
    }
    // A serial device. O_NONBLOCK: a modem line without carrier must not hold the open.
    int fd = ::open(wiring.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = wiring + ": " + std::strerror(errno);
        return nullptr;
    }
    // A mistyped keyword also ends up here as a path; one that opens but is no terminal is
    // refused.
    if (!isatty(fd)) {
        if (error) *error = wiring + ": not a terminal device";
        ::close(fd);
        return nullptr;
    }
    // Opened nonblocking; the line's first use keeps it so and restores it at release.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FdLineSetup s;
    s.readFd = s.writeFd = fd;
    s.device = true;
    return std::make_unique<FdLine>(std::move(s));
}

}  // namespace

std::unique_ptr<Line> openLine(const std::string& wiring, std::string* error, const LineOptions& options) {
    std::unique_ptr<Line> line = openLineOfKind(wiring, error, options);
    if (line && options.utf8)
        if (auto* fd = dynamic_cast<FdLine*>(line.get())) fd->speakUtf8();
    return line;
}

}  // namespace morvath
