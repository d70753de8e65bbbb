// Drives the built door in a detached tmux session of a given size, as a sysop
// would see it: send keys, read the screen.
#pragma once
#include <string>

namespace morvath::test {

class TmuxSession {
public:
    // Starts `command` (run by sh in directory dir) in a new session of cols x rows.
    TmuxSession(const std::string& dir, const std::string& command, int cols = 80, int rows = 25);
    ~TmuxSession();

    std::string capture() const;  // the visible screen, one line per row
    // Waits (up to timeoutMs) until the screen contains text; true when it did.
    bool waitFor(const std::string& text, int timeoutMs = 10000) const;
    // The same for a plain message: lines the terminal wrapped are joined back first.
    bool waitForMessage(const std::string& text, int timeoutMs = 10000) const;
    void sendKeys(const std::string& tmuxKeys) const;  // tmux key names, e.g. "Enter", "F10"
    void sendLiteral(const std::string& text) const;   // typed as it stands
    bool alive() const;
    std::string format(const std::string& tmuxFormat) const;  // tmux's answer, as #{alternate_on}
    // Row r (0-based) of capture(); empty past the last row.
    std::string row(int r) const;
    // The pid of the process tmux started in the pane (the sh running command).
    int panePid() const;

private:
    bool waitUntilShown(const std::string& text, const std::string& captureFlags, int timeoutMs) const;
    std::string name_;
};

// Runs a shell command and returns its standard output.
std::string shellOutput(const std::string& command);
// Quotes a string for sh.
std::string shellQuote(const std::string& s);

}  // namespace morvath::test
