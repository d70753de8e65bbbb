/*
 * Plays the browser's side of a live page: the constructor connects, asks for the WebSocket
 * upgrade and sends the token, and say() and ping() send masked frames. Incoming bytes gather in
 * in_, from which pump() cuts whole frames, keeping texts in messages_ and answering pings.
 * Nothing is read in the background, so a ping gets its answer only while pump() runs. waitFor()
 * goes through messages_ once, in order of arrival.
 */
#include "support/web_page_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace morvath::test {

namespace {

// Makes a single unfragmented frame, 0x80 being the final-fragment bit. WebSocket requires a
// client to mask what it sends.
std::string frame(uint8_t opcode, const std::string& payload) {
    std::string out(1, char(0x80 | opcode));
    const char mask[4] = {0x37, 0x1f, 0x5a, 0x03};
    // The second byte is the mask bit with the length: 5 bytes give 0x85. From 126 on it is 0xFE
    // and two length bytes follow, high one first, so 300 gives 0x01 0x2C. Two bytes reach up to
    // 65535.
    if (payload.size() < 126) {
        out += char(0x80 | payload.size());
    } else {
        out += char(0x80 | 126);
        out += char(payload.size() >> 8);
        out += char(payload.size() & 0xFF);
    }
    out.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) out += char(payload[i] ^ mask[i % 4]);
    return out;
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int connectToLoopback(int port, int receiveBuffer) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The buffer size is set before connect because TCP settles its window scaling in the
    // handshake.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

ConsolePage::ConsolePage(int port, const std::string& token, int receiveBuffer, std::string origin) {
    fd_ = connectToLoopback(port, receiveBuffer);
    if (fd_ < 0) return;
    std::string self = "127.0.0.1:" + std::to_string(port);
    if (origin.empty()) origin = "http://" + self;
    std::string ask = "GET /live HTTP/1.1\r\nHost: " + self + "\r\nOrigin: " + origin +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    if (write(fd_, ask.data(), ask.size()) != ssize_t(ask.size())) return;
    // The five seconds cover the whole answer, however many reads it takes.
    int64_t until = nowMs() + 5000;
    while (in_.find("\r\n\r\n") == std::string::npos && nowMs() < until)
        if (!pump(int(until - nowMs()))) break;
    size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    // The key sent is fixed, so the accept value derived from it is fixed too and can be compared
    // as a constant.
    upgraded_ = in_.rfind("HTTP/1.1 101 ", 0) == 0 &&
                in_.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
    // Bytes after the blank line already belong to frames, so only the HTTP header is removed.
    in_.erase(0, end + 4);
    if (upgraded_ && !token.empty()) say("token " + token);
}

ConsolePage::~ConsolePage() {
    if (fd_ >= 0) close(fd_);
}

bool ConsolePage::say(const std::string& text) {
    std::string f = frame(0x1, text);
    return fd_ >= 0 && send(fd_, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
}

bool ConsolePage::ping(const std::string& payload) {
    std::string f = frame(0x9, payload);
    // MSG_DONTWAIT makes a full send buffer return false instead of blocking the test, as say()
    // may.
    return fd_ >= 0 && send(fd_, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(f.size());
}

// Reads what came within timeoutMs and takes the whole frames; false once closed.
bool ConsolePage::pump(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    pumped_ = false;
    // A negative timeout would make poll wait without end, so it becomes 0. pumped_ tells a quiet
    // timeout from a call that found something to read, which the return value does not.
    if (poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0) return !closed_;
    pumped_ = true;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    in_.append(buf, size_t(n));
    // Until the upgrade is accepted these bytes are HTTP, left whole for the constructor.
    if (!upgraded_) return true;
    // One read may bring several frames or part of one. Each break leaves an incomplete frame in
    // in_ for a later read to finish.
    for (;;) {
        if (in_.size() < 2) break;
        uint8_t op = uint8_t(in_[0]) & 0x0F;
        // A length up to 125 stands in this byte itself, 126 points to two more bytes and 127 to
        // eight. With 0x01 0x2C the length is 300 and the payload starts at 4. No mask is
        // expected, as servers send none.
        size_t len = uint8_t(in_[1]) & 0x7F, at = 2;
        if (len == 126) {
            if (in_.size() < 4) break;
            len = size_t(uint8_t(in_[2])) << 8 | uint8_t(in_[3]);
            at = 4;
        } else if (len == 127) {
            if (in_.size() < 10) break;
            len = 0;
            for (int i = 0; i < 8; ++i) len = len << 8 | uint8_t(in_[2 + i]);
            at = 10;
        }
        if (in_.size() < at + len) break;
        std::string payload = in_.substr(at, len);
        in_.erase(0, at + len);
        if (op == 0x1) messages_.push_back(payload);
        if (op == 0x9) {  // a browser answers a ping at once
            std::string pong = frame(0xA, payload);
            (void)!send(fd_, pong.data(), pong.size(), MSG_NOSIGNAL);
        }
        // The loop goes on after a close frame, so frames already received are still taken.
        if (op == 0x8) closed_ = true;
    }
    return !closed_;
}

std::string ConsolePage::waitFor(const std::string& needle, int timeoutMs) {
    int64_t until = nowMs() + timeoutMs;
    for (;;) {
        // looked_ also moves past the match: after finding the second message, a later wait starts
        // at the third and cannot return the first.
        for (; looked_ < messages_.size(); ++looked_)
            if (messages_[looked_].find(needle) != std::string::npos) return messages_[looked_++];
        // The stored messages were searched first, so one that came just before the close is still
        // found.
        if (closed_ || nowMs() >= until || fd_ < 0) return {};
        pump(int(until - nowMs()));
    }
}

}  // namespace morvath::test
