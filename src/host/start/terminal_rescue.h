// Terminal modes put back if the door dies of a signal it does not handle
// (SIGSEGV, SIGABRT, SIGXCPU ...): the caller's tty line and the sysop's
// terminal are left as they were found, not raw in the alternate screen. A
// fixed table, since a signal handler may only read it (tcsetattr and write
// are safe there).
#pragma once
#include <termios.h>

#include <string>

namespace morvath {

// Keeps fd's modes (and bytes that leave the terminal's screen mode, as
// terminfo's rmcup) to put back; the slot, or -1 when the table is full.
int keepTerminalModes(int fd, const termios& modes, const std::string& leave = "");
// The modes are back by the usual way: nothing to do at a signal.
void forgetTerminalModes(int slot);
// Puts every kept terminal back. Safe in a signal handler.
void restoreTerminalModes();

}  // namespace morvath
