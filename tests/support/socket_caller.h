// A caller on a TCP socket against the built door: the bytes it receives (telnet
// commands taken out when the line speaks telnet), the screen its terminal shows
// (the door's own ANSI interpreter over a text screen), and waits with deadlines.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "pc/bios/text_screen.h"
#include "pc/dos/ansi_console.h"
#include "support/telnet_reader.h"

namespace morvath::test {

class SocketCaller {
public:
    // Takes a connected socket; telnet: the door's end is a telnet server.
    SocketCaller(int fd, bool telnet);
    ~SocketCaller();
    SocketCaller(const SocketCaller&) = delete;
    SocketCaller& operator=(const SocketCaller&) = delete;

    // Connects to 127.0.0.1:port; -1 when it cannot.
    static int connectLoopback(int port);

    // Reads what has arrived, waiting up to timeoutMs for the first byte. False
    // once the door has closed the connection (or after hangUp()).
    bool pump(int timeoutMs);
    // Waits until text appears in what was received at or after from; returns the
    // position just past it, or npos at the deadline or the end of the connection.
    size_t waitFor(const std::string& text, size_t from = 0, int timeoutMs = 10000);
    // Waits until the door closes the connection; true when it did.
    bool waitClosed(int timeoutMs = 10000);
    void send(const std::string& bytes);
    void hangUp();  // closes the caller's end

    // Received data bytes (telnet commands out, IAC IAC as one 255).
    const std::string& received() const { return data_; }
    size_t telnetCommands() const { return telnetReader_.commands(); }
    // The caller's terminal.
    const TextScreen& screen() const { return screen_; }
    std::string row(int r) const { return screen_.rowText(r); }
    std::string screenText() const;

private:
    void take(uint8_t b);

    int fd_;
    bool telnet_;
    bool open_ = true;
    std::string data_;
    TelnetReader telnetReader_;
    TextScreen screen_;
    AnsiConsole console_{screen_};
};

// Milliseconds left until deadline (0 when past).
int msLeft(std::chrono::steady_clock::time_point deadline);

}  // namespace morvath::test
