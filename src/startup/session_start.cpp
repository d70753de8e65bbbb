#include "startup/session_start.h"

#include <algorithm>

#include "pc/dos/dos_files.h"
#include "startup/readers.h"

namespace morvath {

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

StartFile readStartFile(FileSystem& files, const std::string& hostPath, const std::string& shownPath) {
    StartFile f;
    f.path = shownPath;
    f.readable = readTextLines(files, hostPath, f.lines, f.why, kStartFileLines, kStartFileLineBytes);
    return f;
}

StartFile missing(const std::string& shownPath) {
    StartFile f;
    f.path = shownPath;
    f.why = "No such file or directory";
    return f;
}

// The drop file in a directory: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF in any
// letter case; the newest when several are there, and of files written in the
// same moment (a BBS that writes all three) the one that says most: DOOR32.SYS,
// then DOOR.SYS.
StartFile dropFileInDirectory(FileSystem& files, const std::string& dir) {
    std::vector<std::string> names;
    if (!files.list(dir, names)) {
        StartFile f;
        f.path = dir;
        f.why = "the directory cannot be read";
        return f;
    }
    std::sort(names.begin(), names.end());  // the same choice whatever order the directory lists
    std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    struct Candidate {
        std::string path;
        int64_t time;
        int rank;
    };
    std::vector<Candidate> found;
    int64_t newest = 0;
    for (const std::string& entry : names) {
        std::string name = upper(entry);
        int rank = name == "DOOR32.SYS" ? 3 : name == "DOOR.SYS" ? 2 : dorInfoNode(name) >= 0 ? 1 : 0;
        if (rank == 0) continue;
        found.push_back({prefix + entry, files.modifiedMs(prefix + entry), rank});
        newest = found.size() == 1 ? found.back().time : std::max(newest, found.back().time);
    }
    // Within a second of the newest counts as the same moment (file times are
    // coarse on some file systems); of those, the one that says most, then the newer.
    std::string best;
    int64_t bestTime = 0;
    int bestRank = 0;
    for (const Candidate& f : found) {
        if (f.time + 1000 < newest) continue;
        if (best.empty() || f.rank > bestRank || (f.rank == bestRank && f.time > bestTime)) {
            best = f.path;
            bestTime = f.time;
            bestRank = f.rank;
        }
    }
    if (best.empty()) {
        StartFile f = missing(prefix + "DOOR.SYS");
        f.why = "No such file or directory (nor DOOR32.SYS, nor DORINFO1.DEF)";
        return f;
    }
    return readStartFile(files, best, best);
}

StartFile findDropFile(const Settings& settings, const StartFile& cnf, Dos& dos) {
    FileSystem& files = dos.fileSystem();
    if (!settings.dropFile.empty()) {
        if (files.kind(settings.dropFile) == EntryKind::Directory) return dropFileInDirectory(files, settings.dropFile);
        return readStartFile(files, settings.dropFile, settings.dropFile);
    }
    // Line 1 of MORVATH.CNF: the DOS directory that holds DOOR.SYS (or, when it
    // has none, DOOR32.SYS, then DORINFO1.DEF).
    std::string dir = cnf.lines.empty() ? std::string() : cnf.lines[0];
    std::string dosName = dir + "\\DOOR.SYS";
    std::optional<std::string> host = dos.hostPath(dosName);
    if (!host) return missing(dosName);
    if (files.kind(*host) == EntryKind::Missing) {
        for (const char* other : {"\\DOOR32.SYS", "\\DORINFO1.DEF"})
            if (std::optional<std::string> h = dos.hostPath(dir + other); h && files.kind(*h) != EntryKind::Missing)
                return readStartFile(files, *h, *h);
    }
    return readStartFile(files, *host, *host);
}

bool callerLineGiven(const Settings& settings) { return !settings.line.empty() && settings.line != "none"; }

int descriptorOf(const std::string& wiring) {
    std::string digits;
    if (startsWith(wiring, "fd:")) digits = wiring.substr(3);
    else if (startsWith(wiring, "telnet-fd:")) digits = wiring.substr(10);
    else return -1;
    if (digits.empty() || digits.size() > 6) return -1;
    return std::stoi(digits);
}

// The line a DOOR32.SYS gives, read with care: the handle counts only when it is
// an open socket or tty of this process (not 0-2, which are standard I/O); else a
// caller the BBS gave a line is taken on standard I/O, unless that is the sysop's.
void wireFromDoor32(SessionStart& st, HostDescriptors& descriptors) {
    const DoorSession& d = st.drop;
    int handle = d.commHandle;
    DescriptorKind kind = handle > 2 ? descriptors.kind(handle) : DescriptorKind::Closed;
    bool usable = kind == DescriptorKind::Socket || kind == DescriptorKind::Tty;
    if (!st.settings.line.empty()) {
        st.callerPort = 1;  // --line puts the caller on a line whatever the comm type says
    } else if (usable && (d.commType == 2 || (d.commType == 0 && kind == DescriptorKind::Socket))) {
        st.line = (kind == DescriptorKind::Socket ? "telnet-fd:" : "fd:") + std::to_string(handle);
        st.lineSource = "DOOR32.SYS handle";
        st.callerPort = 1;
        // A BBS that relays the caller on a pty may leave the socket open as well
        // (and name it): say which the door took, so a sysop seeing lost keys knows.
        if (kind == DescriptorKind::Socket && descriptors.kind(0) == DescriptorKind::Tty)
            st.note = "DOOR32.SYS names socket " + std::to_string(handle) +
                      " and standard input is a terminal too: the caller is taken on the socket "
                      "(--line stdio takes the terminal instead)";
    } else if (usable && d.commType == 1) {
        st.line = "fd:" + std::to_string(handle);
        st.lineSource = "DOOR32.SYS handle";
        st.callerPort = 1;
    } else if (d.commType == 1 || d.commType == 2) {
        DescriptorKind in = descriptors.kind(0);
        bool callerThere = in == DescriptorKind::Socket || in == DescriptorKind::Tty ||
                           in == DescriptorKind::Pipe;
        if (callerThere && st.settings.console != ConsoleChoice::Tty) {
            st.line = "stdio";
            st.lineSource = "DOOR32.SYS (handle " + std::to_string(handle) + " not open; standard I/O)";
        }
        st.callerPort = 1;
    } else {
        st.callerPort = 0;
    }
    if (st.callerPort != (d.comPort == 0 ? 0 : 1)) st.portOverride = int16_t(st.callerPort);
}

}  // namespace

SessionStart planSession(const Settings& settings, Dos& dos, HostDescriptors& descriptors) {
    SessionStart st;
    st.settings = settings;
    std::optional<std::string> cnfHost = dos.hostPath("MORVATH.CNF");
    st.cnf = cnfHost ? readStartFile(dos.fileSystem(), *cnfHost, *cnfHost) : missing("MORVATH.CNF");
    if (st.cnf.readable || !settings.dropFile.empty()) st.dropFile = findDropFile(settings, st.cnf, dos);

    // A file of another kind (a BBS that wrote something else, a wrong path) ends
    // the start as an unreadable one does, saying what was expected.
    std::string expected;
    if (st.dropFile.readable && !isDropFile(st.dropFile.lines, &expected, st.dropFile.path)) {
        st.dropFile.readable = false;
        st.dropFile.wrongKind = true;
        st.dropFile.why = expected;
        st.dropFile.lines.clear();
    }
    if (st.cnf.readable && st.dropFile.readable) {
        fillFromDropFile(st.drop, st.dropFile.lines, settings.sysopName, st.dropFile.path);
        st.node = nodeAsStated(st.dropFile.lines, st.dropFile.path);
        if (st.drop.door32) {
            wireFromDoor32(st, descriptors);
        } else {
            st.callerPort = st.drop.comPort;
            // A wired caller line makes the session the caller's: a local logon
            // in the file (COM0:) runs the caller on COM1 behind that line.
            if (st.callerPort == 0 && callerLineGiven(settings)) st.callerPort = st.portOverride = 1;
        }
        if (st.drop.localMode && st.callerPort != 0 && callerLineGiven(settings))
            st.note = st.dropFile.path + " names a local logon; the caller is on --line " + settings.line;
        if (st.callerPort >= 1 && st.callerPort <= Settings::kPorts) {
            size_t i = size_t(st.callerPort - 1);
            if (!settings.line.empty()) {
                st.line = settings.line;
                st.lineSource = "--line";
            } else if (!settings.com[i].empty()) {
                st.line = settings.com[i];
                st.lineSource = settings.comSource[i];
            }
        }
    }

    if (settings.node >= 0) st.node = settings.node;

    // Who may be on standard I/O: the caller's line when it is stdio; before the
    // port is known, any stdio wiring.
    if (st.callerPort >= 1) {
        st.callerOnStdio = st.line == "stdio";
    } else if (st.callerPort < 0) {
        st.callerOnStdio = settings.line == "stdio";
        for (const std::string& w : settings.com) st.callerOnStdio = st.callerOnStdio || w == "stdio";
    }
    int lineFd = st.callerPort >= 1 ? descriptorOf(st.line) : descriptorOf(settings.line);
    st.callerFd = lineFd;
    st.stderrMayBeCaller = (st.callerOnStdio && (descriptors.sameObject(2, 0) || descriptors.sameObject(2, 1))) ||
                           (lineFd >= 0 && descriptors.sameObject(2, lineFd));
    return st;
}

bool terminalWanted(const SessionStart& st, bool failing, HostDescriptors& descriptors) {
    switch (st.settings.console) {
        case ConsoleChoice::Tty: return true;
        case ConsoleChoice::None: return false;
        case ConsoleChoice::Default: break;
    }
    // A caller on a line: the controlling terminal may be the caller's own pty
    // or the BBS's console. Someone trying a listening line sits at the terminal.
    if (!failing) return st.callerPort == 0 || startsWith(st.line, "listen:");
    // A start that fails shows why, unless a caller may be on the terminal.
    return !st.callerOnStdio && !descriptors.controllingTerminal(0) && !descriptors.controllingTerminal(1);
}

std::string lineKind(const std::string& wiring, int callerPort) {
    if (callerPort == 0) return "local";
    if (wiring.empty() || wiring == "none") return "none";
    if (wiring[0] == '/') return "serial";
    size_t colon = wiring.find(':');
    return colon == std::string::npos ? wiring : wiring.substr(0, colon);
}

std::string howToWire(int port) {
    return "COM" + std::to_string(port) +
           " has no line: wire it with --line (for example --line /dev/ttyS0 for a modem, --line stdio, "
           "--line telnet-fd:N) or --com" + std::to_string(port) + " / MORVATH_COM" + std::to_string(port);
}

}  // namespace morvath
