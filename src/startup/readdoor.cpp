/*
 * Turns the lines of a BBS drop file into session fields. READDOOR obtains the lines, dropFileKind
 * picks one of three layouts, and the filler for that layout takes the lines strictly in order
 * from a LineCursor. fillFromDropFile then finishes what the layouts share, the first name and
 * local mode. The layouts are positional, so a line nobody needs must still be consumed or every
 * later field shifts. isDropFile and nodeAsStated inspect the same lines without touching a
 * session.
 */
#include <algorithm>

#include "core/output.h"
#include "session/door.h"
#include "startup/access.h"
#include "startup/numbers.h"
#include "startup/readers.h"

namespace morvath {

namespace {

// Only a capital Y in the very first column counts; "y", " Y" and an empty line give 0.
int16_t firstY(const Text& line) { return (!line.empty() && line[0] == 'Y') ? 1 : 0; }

Text trimmed(const Text& t) {
    size_t a = t.find_first_not_of(" \t");
    // A blank line has no first character to keep, and substr must not be given npos as its start.
    if (a == Text::npos) return {};
    size_t b = t.find_last_not_of(" \t");
    return t.substr(a, b - a + 1);
}

// Changes ASCII letters only; other bytes pass through as they are.
Text upper(Text t) {
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return t;
}

// Lines of a file handed out in order; past the end, empty lines.
class LineCursor {
public:
    // Keeps a reference, not a copy: the vector must outlive the cursor.
    explicit LineCursor(const std::vector<Text>& lines) : lines_(lines) {}
    Text next() { return at_ < lines_.size() ? lines_[at_++] : Text(); }
    bool atEnd() const { return at_ >= lines_.size(); }

private:
    const std::vector<Text>& lines_;
    size_t at_ = 0;
};

// Cuts at the first space: "JOHN SMITH" gives "JOHN" and "Smith". Without a space lastName keeps
// its earlier value. firstName stays in the file's letter case here because fillFromDropFile
// compares it with "SYSOP" before recasing it.
void splitName(DoorSession& s) {
    size_t space = s.userName.find(' ');
    if (space != Text::npos) {
        s.firstName = s.userName.substr(0, space);
        s.lastName = properCase(s.userName.substr(space + 1));
    } else {
        s.firstName = s.userName;
    }
}

void fillFromDoorSys(DoorSession& s, LineCursor& in) {
    // Lines 1 to 35; a shorter file (the older 31-line form) reads the rest as empty.
    auto line = [&]() { return in.next(); };
    Text l1 = line();
    // The digit is the fourth character: "COM1:" gives 1. A line too short to have one gives 0,
    // which later means local mode.
    s.comPort = l1.size() >= 4 ? leadingInt16(l1.substr(3, 1)) : 0;
    s.baudRate = leadingInt32(line());
    s.dataBits = leadingInt16(line());
    s.nodeNumber = leadingInt16(line());
    Text l5 = line();
    if (!l5.empty() && l5[0] == 'N')
        s.portRate = s.baudRate;
    else if (!l5.empty() && l5[0] == 'Y')
        s.portRate = 19200;
    else
        s.portRate = leadingInt32(l5);
    s.screenDisplay = firstY(line());
    s.printerOn = firstY(line());
    s.pageBell = firstY(line());
    s.callerAlarm = firstY(line());
    s.userName = line();
    splitName(s);
    s.userCity = line();
    s.homePhone = line();
    s.businessPhone = line();
    s.userPassword = TRIMEND(line());
    s.securityLevel = leadingInt16(line());
    s.timesOn = leadingInt32(line());
    s.lastCallDate = line();
    line();  // 18
    s.minutesAllowed = leadingInt16(line());
    // The whole line must equal "GR"; nothing is trimmed first.
    s.ansiGraphics = line() == "GR" ? 1 : 0;
    s.pageLength = leadingInt16(line());
    s.expertMode = line() == "Y" ? 1 : 0;
    line();  // 23
    line();  // 24
    s.subscriptionDate = line();
    s.userRecord = leadingInt32(line());
    line();  // 27
    s.uploads = leadingInt32(line());
    s.downloads = leadingInt32(line());
    s.dailyDownloadK = leadingInt32(line());
    s.dailyDownloadMaxK = leadingInt32(line());
    s.birthDate = line();
    s.mainDirectory = line();
    s.genDirectory = line();
    s.sysopName = line();

    // Lines 36 to 52, while the file lasts.
    for (int n = 36; n <= 52 && !in.atEnd(); ++n) {
        Text l = line();
        switch (n) {
            case 36: s.aliasName = l; break;
            case 37: s.eventTime = l; break;
            case 40:
                if (!l.empty() && l[0] == 'N') s.nodeNumber = 0;
                break;
            case 42: s.timeCredits = leadingInt16(l); break;
            case 43: s.lastNewScan = l; break;
            case 46: s.maxDailyFiles = leadingInt16(l); break;
            case 47: s.filesToday = leadingInt16(l); break;
            case 48: s.totalUploadK = leadingInt32(l); break;
            case 49: s.totalDownloadK = leadingInt32(l); break;
            case 51: s.doorsOpened = leadingInt32(l); break;
            case 52: s.messagesLeft = leadingInt32(l); break;
            default: break;
        }
    }
}

// Emulation: a digit (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 the most there is) or,
// as some BBSes write it, the word.
int16_t ansiEmulation(const Text& line) {
    Text t = upper(trimmed(line));
    // Each level from 1 up collapses to 1: "0" gives 0, "3" gives 1.
    if (!t.empty() && t[0] >= '0' && t[0] <= '9') return leadingInt16(t) >= 1 ? 1 : 0;
    // Only the start of the line is compared, so text after the word does no harm; "ASCII" matches
    // none and gives 0.
    for (const char* word : {"ANSI", "AVATAR", "AVT", "RIP", "MAX"})
        if (t.rfind(word, 0) == 0) return 1;
    return 0;
}

// The port a "COMn" line names ("COM1:", "com0", " COM2 "), or -1 when it names none.
int comPortOf(const Text& line) {
    Text t = upper(trimmed(line));
    // The length is tested first so that t[3] exists. COM0 returns 0, which callers must keep
    // apart from the -1 for no port.
    if (t.size() < 4 || t.compare(0, 3, "COM") != 0 || t[3] < '0' || t[3] > '9') return -1;
    return leadingInt16(t.substr(3));
}

// Stricter than leadingInt16, which accepts a numeric start: here the whole trimmed text must be
// digits after an optional minus. "12a", "-" and an empty line are refused.
bool isNumber(const Text& t) {
    Text v = trimmed(t);
    if (!v.empty() && v[0] == '-') v.erase(0, 1);
    return !v.empty() && v.find_first_not_of("0123456789") == Text::npos;
}

// The 11-line DOOR32.SYS: comm type, handle, rate, BBS, user record, real name,
// alias, security level, minutes left, emulation, node. Some BBSes write 12, a
// display name before the real name: told by its shape (12 lines, line 8 not a
// number, where the 11-line form has the security level).
bool door32WithDisplayName(const std::vector<Text>& lines) {
    // An 11-line file with a stray twelfth line still has its security level, say "50", at index
    // 7, so it is not mistaken for the longer form.
    return lines.size() >= 12 && !isNumber(lines[7]) && isNumber(lines[8]);
}

void fillFromDoor32(DoorSession& s, LineCursor& in, const std::vector<Text>& lines, const Text& sysopName) {
    bool displayName = door32WithDisplayName(lines);
    s.door32 = 1;
    s.commType = leadingInt16(trimmed(in.next()));
    s.commHandle = leadingInt32(trimmed(in.next()));
    // Comm types 1 and 2 both become port 1; any other type becomes port 0, a local session.
    s.comPort = (s.commType == 1 || s.commType == 2) ? 1 : 0;
    s.baudRate = leadingInt32(in.next());
    s.portRate = s.baudRate;
    s.dataBits = 8;
    Text software = upper(trimmed(in.next()));  // the BBS's and its version; the goodbye names MORVATH.CNF's BBS
    s.userRecord = leadingInt32(in.next());
    // Skips the extra name; otherwise it would be taken as the real name and each later field
    // would come from the line before its own.
    if (displayName) in.next();
    s.userName = trimmed(in.next());
    s.aliasName = trimmed(in.next());
    // Must precede splitName, so that the first name comes from the alias too.
    if (s.userName.empty()) s.userName = s.aliasName;
    splitName(s);
    s.securityLevel = leadingInt16(in.next());
    // WWIV writes the time left in seconds here (its line 4 says "WWIV" and its version).
    Text left = in.next();
    // 3600 seconds become 60 minutes and 3599 become 59. The clamp keeps a huge value from
    // wrapping when narrowed to 16 bits.
    s.minutesAllowed = software.rfind("WWIV", 0) == 0
                           ? int16_t(std::clamp<int32_t>(leadingInt32(trimmed(left)) / 60, -32768, 32767))
                           : leadingInt16(left);
    s.ansiGraphics = ansiEmulation(in.next());
    s.nodeNumber = leadingInt16(in.next());
    // This layout has no line for the page length, so a fixed one is set.
    s.pageLength = 24;
    s.sysopName = sysopName;
}

// DORINFOn.DEF, 13 lines: BBS name, sysop's first and last name, COM port (COM0
// a local logon), "rate BAUD,parity,data,stop", network (0), the caller's first
// and last name, city, emulation (0 ASCII, 1 ANSI, 2 AVATAR), security level,
// minutes left, FOSSIL flag. The node is in the name.
void fillFromDorInfo(DoorSession& s, LineCursor& in, int node, const Text& sysopName) {
    in.next();  // the BBS's name: the goodbye names MORVATH.CNF's
    Text sysopFirst = trimmed(in.next());
    Text sysopLast = trimmed(in.next());
    s.sysopName = sysopLast.empty() ? sysopFirst : sysopFirst + " " + sysopLast;
    // The configured name is used only when both sysop lines are blank.
    if (s.sysopName.empty()) s.sysopName = sysopName;
    // A line naming no port gives -1, raised here to 0, a local logon.
    s.comPort = int16_t(std::max(comPortOf(in.next()), 0));
    // Reading stops after the digits: "38400 BAUD,N,8,1" gives 38400.
    s.baudRate = leadingInt32(trimmed(in.next()));
    s.portRate = s.baudRate;
    s.dataBits = 8;
    in.next();  // network type
    Text first = trimmed(in.next());
    Text last = trimmed(in.next());
    s.userName = last.empty() ? first : first + " " + last;
    splitName(s);
    s.userCity = trimmed(in.next());
    s.ansiGraphics = ansiEmulation(in.next());
    s.securityLevel = leadingInt16(trimmed(in.next()));
    s.minutesAllowed = leadingInt16(trimmed(in.next()));
    s.nodeNumber = int16_t(node < 0 ? 0 : node);
    s.pageLength = 24;
}

Text baseName(const Text& path) {
    // Accepts both separators, since the path may be a DOS or a host one.
    size_t slash = path.find_last_of("/\\");
    return slash == Text::npos ? path : path.substr(slash + 1);
}

std::vector<Text> readThroughDos(Dos& dos, int f) {
    std::vector<Text> lines;
    while (lines.size() < kStartFileLines && !dos.eof(f)) lines.push_back(dos.readLine(f, kStartFileLineBytes));
    return lines;
}

}  // namespace

Text properCase(const Text& s) {
    Text t = s;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Only the first character is raised, not each word: "VAN DYKE" becomes "Van dyke".
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = char(t[0] - 'a' + 'A');
    return t;
}

int dorInfoNode(const Text& path) {
    Text name = upper(baseName(path));
    // Twelve is the seven letters of DORINFO, at least one digit and the four characters of
    // ".DEF".
    if (name.size() < 12 || name.compare(0, 7, "DORINFO") != 0 || name.compare(name.size() - 4, 4, ".DEF") != 0)
        return -1;
    // "DORINFO12.DEF" has 13 characters, so two are taken from position 7: "12".
    Text n = name.substr(7, name.size() - 11);
    if (n.empty() || n.size() > 3 || !isNumber(n)) return -1;
    return leadingInt16(n);
}

DropFileKind dropFileKind(const std::vector<Text>& lines, const Text& path) {
    if (dorInfoNode(path) >= 0) return DropFileKind::DorInfo;
    Text first = lines.empty() ? Text() : trimmed(lines[0]);
    if (first.empty() || upper(first).rfind("COM", 0) == 0) return DropFileKind::DoorSys;
    // Digits and minus signs alone mean DOOR32.SYS. DOOR.SYS is also the answer for unrecognised
    // text, so this function only chooses a layout; isDropFile does the checking.
    for (char c : first)
        if ((c < '0' || c > '9') && c != '-') return DropFileKind::DoorSys;
    return DropFileKind::Door32Sys;
}

bool isDropFile(const std::vector<Text>& lines, std::string* expected, const Text& path) {
    constexpr size_t kDoorSysLines = 19, kDoor32Lines = 9, kDorInfoLines = 12;  // through the minutes left
    auto isComPort = [](const Text& line) { return comPortOf(line) >= 0; };
    auto say = [&](std::string what) {
        // expected may be null when the caller wants only the verdict.
        if (expected) *expected = std::move(what);
        return false;
    };
    if (dorInfoNode(path) >= 0) {
        // The count is tested first, so lines[3] is read only when it exists.
        if (lines.size() < kDorInfoLines || !isComPort(lines[3]))
            return say("a DORINFO file has a COM port on line 4 (COM0 to COM4) and the caller's minutes on line 12");
        return true;
    }
    Text first = upper(trimmed(lines.empty() ? Text() : lines[0]));
    // An empty line 1 is port 0 to the DOOR.SYS reader: a local logon, as COM0: is.
    bool comPort = isComPort(first) || (first.empty() && lines.size() >= kDoorSysLines);
    // Narrower than dropFileKind: "3" or "-1" selects the DOOR32.SYS layout there but is refused
    // here.
    bool commType = first.size() == 1 && first[0] >= '0' && first[0] <= '2';
    if (comPort && lines.size() < kDoorSysLines)
        return say("a DOOR.SYS has at least " + std::to_string(kDoorSysLines) +
                   " lines (the caller's minutes are on line 19); this one has " + std::to_string(lines.size()));
    if (commType && lines.size() < kDoor32Lines)
        return say("a DOOR32.SYS has at least " + std::to_string(kDoor32Lines) +
                   " lines (the caller's minutes are on line 9); this one has " + std::to_string(lines.size()));
    if (!comPort && !commType)
        return say("line 1 should be a COM port (COM0: to COM4:, as DOOR.SYS has) or a comm type 0, 1 or 2 "
                   "(as DOOR32.SYS has)");
    return true;
}

void fillFromDropFile(DoorSession& s, const std::vector<Text>& lines, const Text& sysopName, const Text& path) {
    LineCursor in(lines);
    switch (dropFileKind(lines, path)) {
        case DropFileKind::Door32Sys: fillFromDoor32(s, in, lines, sysopName); break;
        case DropFileKind::DorInfo: fillFromDorInfo(s, in, dorInfoNode(path), sysopName); break;
        case DropFileKind::DoorSys: fillFromDoorSys(s, in); break;
    }
    // Needs sysopName filled and the first name still in its original case, so it comes after the
    // layout's filler and before properCase.
    if (s.firstName == "SYSOP") s.firstName = TRIMEND(s.sysopName);
    s.firstName = properCase(s.firstName);
    s.localMode = s.comPort == 0 ? 1 : 0;
}

int nodeAsStated(const std::vector<Text>& lines, const Text& path) {
    switch (dropFileKind(lines, path)) {
        case DropFileKind::DorInfo: return dorInfoNode(path);
        case DropFileKind::Door32Sys: {
            size_t at = door32WithDisplayName(lines) ? 11 : 10;
            return lines.size() > at ? leadingInt16(trimmed(lines[at])) : 0;
        }
        case DropFileKind::DoorSys: break;
    }
    return lines.size() > 3 ? leadingInt16(trimmed(lines[3])) : 0;
}

int16_t READDOOR(Door& d) {
    DoorSession& s = d.s;
    std::vector<Text> lines;
    Text path;
    if (d.cfg.dropFile) {
        // Each return of 1 comes before the session is filled, so a failed read leaves its fields
        // unchanged.
        if (!d.cfg.dropFile->readable) return 1;
        lines = d.cfg.dropFile->lines;
        path = d.cfg.dropFile->path;
    } else {
        Text name = s.dropFilePath + "\\DOOR.SYS";
        if (ACCESS(d, name) != 0) return 1;
        Dos& dos = d.pc.dos;
        int f = dos.freeFileNumber();
        if (!dos.openText(f, name)) return 1;
        lines = readThroughDos(dos, f);
        dos.close(f);
    }
    fillFromDropFile(s, lines, d.cfg.sysopName, path);
    if (d.cfg.callerPort >= 0) {  // the start wired the caller elsewhere than the file says
        s.comPort = d.cfg.callerPort;
        // Worked out again because fillFromDropFile based it on the file's port, which was just
        // replaced.
        s.localMode = s.comPort == 0 ? 1 : 0;
    }
    refreshBytePath(d);
    return 0;
}

}  // namespace morvath
