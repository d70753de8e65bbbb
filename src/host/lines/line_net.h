// TCP lines: a connection to a waiting bridge, and one telnet caller taken on a
// listening socket.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/lines/line.h"

namespace morvath {

// HOST:PORT, with the host in brackets for IPv6 ("[::1]:23").
bool splitHostPort(const std::string& text, std::string* host, std::string* port);

// connect:HOST:PORT, raw. Gives up after kConnectTimeoutMs, or at once when
// cancelled says so (asked every tenth of a second and after a signal).
constexpr int kConnectTimeoutMs = 30000;
std::unique_ptr<Line> connectLine(const std::string& host, const std::string& port, std::string* error,
                                  const std::function<bool()>& cancelled = {});

// listen:HOST:PORT in two steps, so a caller can be waited for (or a test can
// connect) between them.
class TelnetListener {
public:
    TelnetListener() = default;
    ~TelnetListener();
    TelnetListener(const TelnetListener&) = delete;
    TelnetListener& operator=(const TelnetListener&) = delete;

    bool open(const std::string& host, const std::string& port, std::string* error);
    uint16_t port() const { return port_; }  // the bound port (useful with port 0)
    // Waits for one caller, stops listening and offers binary, suppress-go-ahead and echo.
    std::unique_ptr<Line> accept(std::string* error, const std::function<bool()>& cancelled = {});

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace morvath
