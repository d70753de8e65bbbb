/*
 * Each session has a tmux server of its own, and the methods reach it by running tmux commands
 * with its name through the shell. Where the answer matters the command goes through
 * shellOutput(), otherwise through std::system(). The waits capture the screen repeatedly until
 * the text shows or time runs out.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace morvath::test {

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Inside single quotes sh knows no escape, so the quoted part is closed, an escaped quote
        // added and a new part opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string shellOutput(const std::string& command) {
    std::string out;
    // A command that cannot be started gives the same empty string as one that prints nothing, and
    // the exit status is dropped.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

TmuxSession::TmuxSession(const std::string& dir, const std::string& command, int cols, int rows) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, and the counter keeps
    // sessions within one program apart.
    name_ = "morvath-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // An empty configuration file keeps the user's own tmux settings out. dir is quoted twice
    // because two shells read it, the one here and the one in the pane. The sleep keeps the pane
    // and its last screen readable after command has ended.
    std::string cmd = "LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " -f /dev/null new-session -d -s " + name_ + " -x " +
                      std::to_string(cols) + " -y " + std::to_string(rows) + " " +
                      shellQuote("cd " + shellQuote(dir) + " && " + command + "; sleep 600");
    std::system(cmd.c_str());
    // The status line would take up a terminal row. This must follow new-session, which starts the
    // server.
    std::system(("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " set-option -g status off >/dev/null 2>&1").c_str());
}

TmuxSession::~TmuxSession() {
    std::system(("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " kill-server >/dev/null 2>&1").c_str());
}

std::string TmuxSession::format(const std::string& tmuxFormat) const {
    std::string got = shellOutput("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " display-message -p -t " + name_ +
                                  " " + shellQuote(tmuxFormat));
    while (!got.empty() && got.back() == '\n') got.pop_back();
    return got;
}

std::string TmuxSession::capture() const {
    return shellOutput("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " capture-pane -p -t " + name_);
}

bool TmuxSession::waitFor(const std::string& text, int timeoutMs) const {
    return waitUntilShown(text, "", timeoutMs);
}

bool TmuxSession::waitForMessage(const std::string& text, int timeoutMs) const {
    return waitUntilShown(text, " -J", timeoutMs);
}

bool TmuxSession::waitUntilShown(const std::string& text, const std::string& captureFlags, int timeoutMs) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is checked before each capture, so a timeout of 0 returns false without
    // looking.
    while (std::chrono::steady_clock::now() < end) {
        std::string screen =
            shellOutput("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " capture-pane -p" + captureFlags + " -t " + name_);
        if (screen.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TmuxSession::sendKeys(const std::string& keys) const {
    // keys stays unquoted so that the shell splits it: "Down Enter" sends two keys. sendLiteral()
    // would type those words as letters.
    std::system(("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " send-keys -t " + name_ + " " + keys).c_str());
}

void TmuxSession::sendLiteral(const std::string& text) const {
    std::system(("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " send-keys -l -t " + name_ + " " + shellQuote(text)).c_str());
}

bool TmuxSession::alive() const {
    // This tells whether the session stands, not whether command still runs: the sleep keeps it up
    // afterwards.
    return std::system(("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " has-session -t " + name_ + " 2>/dev/null").c_str()) == 0;
}

std::string TmuxSession::row(int r) const {
    std::string screen = capture();
    size_t start = 0;
    // Each step passes one newline. For "a\nb\n", row 1 starts at 2 and gives "b"; row 2 starts at
    // the very end and gives an empty string.
    for (int i = 0; i < r; ++i) {
        start = screen.find('\n', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    size_t end = screen.find('\n', start);
    return screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int TmuxSession::panePid() const {
    return std::atoi(
        shellOutput("LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + name_ + " display-message -p -t " + name_ + " '#{pane_pid}'")
            .c_str());
}

}  // namespace morvath::test
