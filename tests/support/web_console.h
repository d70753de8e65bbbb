// `morvath --web` run as a sysop would, in the background with a runtime
// directory of the test's own, and raw requests to it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/tmux.h"
#include "support/web_page_client.h"

namespace morvath::test {

// The console in the background: its address (with the token) once it said it.
struct WebConsole {
    std::string out, url;
    int pid = -1, port = 0;
    // runtime: the directory the console looks in (XDG_RUNTIME_DIR and TMPDIR); args: more options.
    // before: shell words ahead of the command (a ulimit).
    WebConsole(const std::string& runtime, const std::string& args = "", const std::string& before = "") {
        out = runtime + "/web.out";
        std::string pidFile = runtime + "/web.pid";
        std::system((before + " XDG_RUNTIME_DIR=" + shellQuote(runtime) + " TMPDIR=" + shellQuote(runtime) + " " +
                     shellQuote(MORVATH_WEB_BINARY) + " --web 127.0.0.1:0 " + args + " > " + shellQuote(out) +
                     " 2>&1 & echo $! > " + shellQuote(pidFile))
                        .c_str());
        for (int i = 0; i < 200 && url.empty(); ++i) {
            std::string said = shellOutput("cat " + shellQuote(out) + " 2>/dev/null");
            size_t at = said.find("is at ");
            if (at != std::string::npos && said.find('\n', at) != std::string::npos)
                url = said.substr(at + 6, said.find('\n', at) - at - 6);
            else
                usleep(25000);
        }
        pid = std::atoi(shellOutput("cat " + shellQuote(pidFile)).c_str());
        size_t colon = url.find(':', 7), slash = url.find('/', 7);
        if (colon != std::string::npos && slash != std::string::npos) port = std::atoi(url.substr(colon + 1).c_str());
    }
    ~WebConsole() {
        if (pid > 0) kill(pid, SIGTERM);
    }
    std::string token() const { return url.substr(url.find("#t=") + 3); }
    // A connection to the console, or -1; receiveBuffer: a small one, for a page that stalls.
    int connectTo(int receiveBuffer = 0) const { return connectToLoopback(port, receiveBuffer); }
    // The status of one raw request to the console (the whole answer in body, when given).
    int status(const std::string& request, std::string* body = nullptr) const {
        int fd = connectTo();
        if (fd < 0) return -1;
        if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return -1;
        std::string got;
        char buf[512];
        ssize_t k;
        while ((body || got.find("\r\n") == std::string::npos) && (k = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, size_t(k));
        close(fd);
        if (body) *body = got;
        return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : -1;
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};



}  // namespace morvath::test
