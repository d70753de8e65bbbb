/*
 * Bytes from the socket take one path: pump() polls and drains the descriptor, take() strips
 * telnet commands when the line speaks telnet, and each data byte goes both to the received text
 * and to the ANSI console that draws the screen. The waits call pump() again and again against one
 * steady-clock deadline, so text and screen move on only while a test pumps or waits. Once open_
 * is false pump() reads no more, but what was received can still be searched.
 */
#include "support/socket_caller.h"

#include "support/web_page_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace morvath::test {

int msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

SocketCaller::SocketCaller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketCaller::~SocketCaller() {
    if (fd_ >= 0) ::close(fd_);
}

int SocketCaller::connectLoopback(int port) { return connectToLoopback(port); }

void SocketCaller::take(uint8_t b) {
    uint8_t c = b;
    // The decoder keeps its state between calls, so a telnet command split over two reads is still
    // taken out whole.
    if (telnet_ && !telnetReader_.take(b, &c)) return;
    data_.push_back(char(c));
    console_.write(c);
}

bool SocketCaller::pump(int timeoutMs) {
    if (!open_) return false;
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, timeoutMs);
    // A timeout or an interrupted poll is not a close: true says that the connection stands, not
    // that bytes came.
    if (rc <= 0) return true;
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) take(buf[i]);
            // A short read means the socket was emptied. After a full buffer more may wait, and
            // MSG_DONTWAIT keeps the next recv from blocking if none does.
            if (size_t(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        open_ = false;  // end of file or a reset
        return false;
    }
}

size_t SocketCaller::waitFor(const std::string& text, size_t from, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t at = from < data_.size() ? data_.find(text, from) : std::string::npos;
        if (at != std::string::npos) return at + text.size();
        int left = msLeft(deadline);
        if (left == 0 || !pump(left)) {
            // The last pump may have stored bytes before it met the end of the connection, so
            // data_ is searched once more.
            at = from < data_.size() ? data_.find(text, from) : std::string::npos;
            return at != std::string::npos ? at + text.size() : std::string::npos;
        }
    }
}

bool SocketCaller::waitClosed(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pump(msLeft(deadline)))
        if (msLeft(deadline) == 0) return false;
    return true;
}

void SocketCaller::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        off += size_t(n);
    }
}

void SocketCaller::hangUp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = false;
}

std::string SocketCaller::screenText() const {
    std::string out;
    for (int r = 0; r < TextScreen::kRows; ++r) out += screen_.rowText(r) + "\n";
    return out;
}

}  // namespace morvath::test
