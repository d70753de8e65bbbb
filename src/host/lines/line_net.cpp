/*
 * Makes TCP connections into lines, either by calling out or by waiting for one caller. Both ways
 * resolve the name to a list of addresses and take the first that works, so a reported error is
 * that of the last address that failed. Waits are cut into short polls so that the cancel callback
 * is asked regularly. A listener is used in order, open and then accept, and accept gives up the
 * listening socket. The finished FdLine owns the connected socket and closes it at release.
 */
#include "host/lines/line_net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/lines/line_fd.h"

namespace morvath {

namespace {

// Frees the address list on every way out, including the early returns from inside the loops over
// it.
struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list) freeaddrinfo(list);
    }
};

bool resolve(const std::string& host, const std::string& port, bool passive, AddrInfo& out,
             std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    // An empty host is passed as null: a passive lookup then gives the wildcard address, an active
    // one the loopback address.
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &out.list);
    if (rc != 0) {
        if (error) *error = host + ":" + port + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

// Without this, small writes such as a single echoed character could be held back until earlier
// data is acknowledged. A failure costs only delay, so the result is ignored.
void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool splitHostPort(const std::string& text, std::string* host, std::string* port) {
    // The last colon divides, so "::1:23" gives host "::1" and port "23". ":23" is accepted with
    // an empty host, "host:" is refused; whether the port makes sense is left to resolve.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    *host = h;
    *port = text.substr(colon + 1);
    return true;
}

// A connection attempt that never blocks: it waits in short polls, so a stop
// request ends it at once, and it gives up after kConnectTimeoutMs.
std::unique_ptr<Line> connectLine(const std::string& host, const std::string& port, std::string* error,
                                  const std::function<bool()>& cancelled) {
    AddrInfo ai;
    if (!resolve(host, port, false, ai, error)) return nullptr;
    for (addrinfo* a = ai.list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // err carries the state of the attempt: 0 is connected, EINPROGRESS or EINTR still under
        // way, anything else failed. An interrupted connect goes on in the background, so it is
        // waited for and not called again.
        int err = rc == 0 ? 0 : errno;
        for (int waited = 0; err == EINPROGRESS || err == EINTR;) {
            if (cancelled && cancelled()) {
                if (error) *error = "stopped while connecting to " + host + ":" + port;
                ::close(fd);
                return nullptr;
            }
            // The count starts anew for each address, so a host with two silent addresses can take
            // twice the limit.
            if (waited >= kConnectTimeoutMs) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, 100);  // a signal ends the wait at once
            waited += 100;
            if (n > 0) {
                socklen_t len = sizeof err;
                // A socket turns writable on failure too; SO_ERROR tells which. It puts 0 in err
                // for a connection, or a code such as ECONNREFUSED, and either ends the loop.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            } else if (n < 0 && errno != EINTR) {
                err = errno;
            }
        }
        if (err == 0) {
            noDelay(fd);
            FdLineSetup s;
            s.readFd = s.writeFd = fd;
            return std::make_unique<FdLine>(std::move(s));
        }
        if (error) *error = "connect " + host + ":" + port + ": " + std::strerror(err);
        ::close(fd);
    }
    return nullptr;
}

TelnetListener::~TelnetListener() {
    if (fd_ >= 0) ::close(fd_);
}

bool TelnetListener::open(const std::string& host, const std::string& port, std::string* error) {
    AddrInfo ai;
    if (!resolve(host, port, true, ai, error)) return false;
    for (addrinfo* a = ai.list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        // Lets a new session bind the port while connections of an earlier one linger in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            // With port 0 the system chooses the number, so it is read back from the bound socket
            // for port() to report.
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            port_ = bound.ss_family == AF_INET6
                        ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            fd_ = fd;
            return true;
        }
        if (error) *error = errnoText("listen " + host + ":" + port);
        ::close(fd);
    }
    return false;
}

std::unique_ptr<Line> TelnetListener::accept(std::string* error,
                                             const std::function<bool()>& cancelled) {
    // poll, not a bare accept: a signal must be able to end the wait even where
    // its handler restarts system calls.
    int fd = -1;
    while (fd < 0) {
        if (cancelled && cancelled()) {
            if (error) *error = "stopped while waiting for a caller";
            return nullptr;
        }
        pollfd p{fd_, POLLIN, 0};
        int rc = poll(&p, 1, 250);
        if (rc < 0 && errno != EINTR) {
            if (error) *error = errnoText("poll");
            return nullptr;
        }
        // Covers both a quiet 250 ms and a signal; either way the cancel callback is asked again
        // before the next poll.
        if (rc <= 0) continue;
        fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // ECONNABORTED means the caller hung up before being accepted, so the wait goes on for the
        // next one.
        if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
            if (error) *error = errnoText("accept");
            return nullptr;
        }
    }
    ::close(fd_);  // one caller only
    // Keeps the destructor from closing this number again, which may by then belong to another
    // descriptor.
    fd_ = -1;
    noDelay(fd);
    FdLineSetup s;
    s.readFd = s.writeFd = fd;
    s.telnet = std::make_unique<TelnetFilter>(TelnetFilter::Role::Server);
    // Fetched before the move, which takes the filter out of s. They go through sendRaw because
    // write would double each 255 byte and spoil the telnet commands.
    std::string offers = s.telnet->offers();
    auto line = std::make_unique<FdLine>(std::move(s));
    line->sendRaw(offers);
    return line;
}

}  // namespace morvath
