// A page of the web console's as a browser opens it, for the tests.
#pragma once
#include <string>
#include <vector>

namespace morvath::test {

// A TCP connection to 127.0.0.1:port, or -1; receiveBuffer: a small one, for a peer that stalls.
int connectToLoopback(int port, int receiveBuffer = 0);

// A page of the console's as a browser opens it: its WebSocket, the token
// presented, the console's messages (JSON, one a frame) read with deadlines.
class ConsolePage {
public:
    // Opens the socket to the console on 127.0.0.1:port (with origin as its
    // Origin, the console's own if empty) and
    // presents token unless it is empty; receiveBuffer: a small one, for a page that stalls.
    ConsolePage(int port, const std::string& token, int receiveBuffer = 0, std::string origin = "");
    ~ConsolePage();
    ConsolePage(const ConsolePage&) = delete;
    ConsolePage& operator=(const ConsolePage&) = delete;

    bool upgraded() const { return upgraded_; }
    bool say(const std::string& text);  // one text frame, masked as a browser's
    bool ping(const std::string& payload);  // a ping, masked; false once the console closed
    // The messages until one that holds needle (returned), or empty at the deadline
    // or when the console closed the socket (then closed() is true).
    std::string waitFor(const std::string& needle, int timeoutMs = 10000);
    bool closed() const { return closed_; }
    // Reads what has come and looks only at what comes after it from now on.
    void skipAll() {
        while (pump(0)) {
            if (!pumped_) break;
        }
        looked_ = messages_.size();
    }
    const std::vector<std::string>& messages() const { return messages_; }
    int fd() const { return fd_; }

private:
    bool pump(int timeoutMs);
    int fd_ = -1;
    bool upgraded_ = false, closed_ = false, pumped_ = false;
    std::string in_;
    std::vector<std::string> messages_;
    size_t looked_ = 0;
};

}  // namespace morvath::test
