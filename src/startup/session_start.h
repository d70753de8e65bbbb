// How a session is wired, decided once at start from the command line, the
// environment and the door's two files: which files, which port the caller is
// on and what line is behind it, and where the sysop may be told things.
#pragma once
#include <string>

#include "pc/dos/dos.h"
#include "settings/settings.h"
#include "session/session.h"

namespace morvath {

struct SessionStart {
    Settings settings;
    StartFile cnf;       // MORVATH.CNF in the door's directory
    StartFile dropFile;  // the drop file, DOOR.SYS or DOOR32.SYS
    DoorSession drop;    // what the drop file says, read as the door reads it
    // The node the sysop knows the session by (the log, the control socket,
    // --who): --node, else as the file states it; the door's own node field keeps
    // the reader's rule (a DOOR.SYS that says N on line 40 is node 0 there).
    int node = 0;
    // The caller's port: 0 local mode, 1-4 a serial port; -1 when a file is
    // unreadable and the door will not get that far.
    int callerPort = -1;
    int16_t portOverride = -1;  // for the drop-file reader, when the wiring moved the caller
    std::string line;        // the wiring of callerPort; empty: nothing wired
    std::string lineSource;  // where the wiring came from ("--line", "MORVATH_COM1", ...)
    // The caller may be on standard input/output, and so on the terminal.
    bool callerOnStdio = false;
    int callerFd = -1;  // the descriptor of an fd: or telnet-fd: line
    std::string note;   // for the log: the start wired the caller otherwise than the file says
    // Standard error may reach the caller: a start says nothing there.
    bool stderrMayBeCaller = false;
};

// Reads MORVATH.CNF through dos (the door's directory is the current one), finds
// and reads the drop file, and wires the caller's port.
SessionStart planSession(const Settings& settings, Dos& dos, HostDescriptors& descriptors);

// Whether the sysop's screen goes on the controlling terminal: as the settings
// say, else in local mode and for a listening line; a start that fails (a file
// unreadable, no line) shows why there only when no caller can be on it.
bool terminalWanted(const SessionStart& st, bool failing, HostDescriptors& descriptors);

// The kind of line a wiring is, for the log: local, serial, stdio, fd, telnet-fd,
// connect, listen, none.
std::string lineKind(const std::string& wiring, int callerPort);

// The line for a sysop when the caller's port has no line.
std::string howToWire(int port);

}  // namespace morvath
