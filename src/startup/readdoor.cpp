#include "core/output.h"
#include "startup/access.h"
#include "startup/door.h"
#include "startup/numbers.h"
#include "startup/readers.h"

namespace morvath {

namespace {
int16_t firstY(const Text& line) { return (!line.empty() && line[0] == 'Y') ? 1 : 0; }
}  // namespace

Text properCase(const Text& s) {
    Text t = s;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = char(t[0] - 'a' + 'A');
    return t;
}

int16_t READDOOR(Door& d) {
    DoorSession& s = d.s;
    Text name = s.dropFilePath + "\\DOOR.SYS";
    if (ACCESS(d, name) != 0) return 1;
    Dos& dos = d.pc.dos;
    int f = dos.freeFileNumber();
    if (!dos.openText(f, name)) return 1;

    // Lines 1 to 35; a shorter file (the older 31-line form) reads the rest as empty.
    auto line = [&]() { return dos.readLine(f); };
    Text l1 = line();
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
    size_t space = s.userName.find(' ');
    if (space != Text::npos) {
        s.firstName = s.userName.substr(0, space);
        s.lastName = properCase(s.userName.substr(space + 1));
    } else {
        s.firstName = s.userName;
    }
    s.userCity = line();
    s.homePhone = line();
    s.businessPhone = line();
    s.userPassword = TRIMEND(line());
    s.securityLevel = leadingInt16(line());
    s.timesOn = leadingInt32(line());
    s.lastCallDate = line();
    line();  // 18
    s.minutesAllowed = leadingInt16(line());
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
    for (int n = 36; n <= 52 && !dos.eof(f); ++n) {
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
    dos.close(f);

    if (s.firstName == "SYSOP") s.firstName = TRIMEND(s.sysopName);
    s.firstName = properCase(s.firstName);
    s.localMode = s.comPort == 0 ? 1 : 0;
    return 0;
}

}  // namespace morvath
