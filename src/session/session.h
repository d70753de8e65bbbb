// The door session record: one instance for the whole run, shared by every routine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace morvath {

using Text = std::string;  // bytes, any length, no terminator

struct DoorSession {
    int16_t comPort = 0;
    int16_t nodeNumber = 0;
    int16_t screenDisplay = 0;
    int16_t printerOn = 0;
    int16_t pageBell = 0;
    int16_t callerAlarm = 0;
    int16_t securityLevel = 0;
    int16_t minutesAllowed = 0;
    int16_t ansiGraphics = 0;
    int16_t pageLength = 0;
    int16_t expertMode = 0;
    int16_t localMode = 0;
    int16_t lineCount = 0;
    int16_t moreEnabled = 0;
    int16_t keepCase = 0;
    int16_t minutesLeft = 0;
    int16_t timeAdjust = 0;
    int16_t timeCredits = 0;
    int16_t maxDailyFiles = 0;
    int16_t filesToday = 0;
    Text mainDirectory;
    Text genDirectory;
    Text sysopName;
    Text birthDate;
    Text dropFilePath;
    Text bbsName;
    Text userName;
    Text firstName;
    Text lastName;
    Text userCity;
    Text homePhone;
    Text businessPhone;
    Text userPassword;
    Text lastCallDate;
    Text subscriptionDate;
    Text crlf;
    Text aliasName;
    Text eventTime;
    Text lastNewScan;
    int32_t baudRate = 0;
    int32_t portRate = 0;
    int32_t timesOn = 0;
    int32_t uploads = 0;
    int32_t downloads = 0;
    int32_t totalUploadK = 0;
    int32_t dailyDownloadK = 0;
    int32_t dailyDownloadMaxK = 0;
    int32_t lastTimeCheck = 0;
    int32_t sessionStart = 0;
    int32_t doorsOpened = 0;
    int32_t messagesLeft = 0;
    int32_t totalDownloadK = 0;
    int16_t dataBits = 0;
    int16_t warnState = 0;
    int16_t moreStyle = 0;
    int16_t redisplay = 0;
    int16_t abortOutput = 0;
    int16_t nonStop = 0;
    int16_t statusUserShown = 0;
    int16_t chatActive = 0;
    int32_t userRecord = 0;
    int32_t lastActivity = 0;
    Text workText;
    Text msgTimeWarn;
    Text clearScreenSeq;
    Text startClock;
    Text nowClock;
    Text msgTimeUp;
    int16_t wrapPos = 0;
    int16_t chatColumn = 0;
    Text chatWord;
    // What a DOOR32.SYS drop file says about the line (zero for DOOR.SYS).
    int16_t door32 = 0;      // 1: the drop file was a DOOR32.SYS
    int16_t commType = 0;    // 0 local, 1 serial, 2 telnet
    int32_t commHandle = 0;  // the BBS's descriptor for the caller
};

// A text file read once when the program starts, line by line as DOS reads
// text (CR LF, LF or CR ends a line; a Ctrl-Z or a trailing SAUCE record ends it).
struct StartFile {
    bool readable = false;
    Text path;  // where it was looked for, as the sysop would write it
    Text why;   // the system's reason when it is not readable, or what it is not
    bool wrongKind = false;  // readable, but not a file of the kind looked for
    std::vector<Text> lines;
};

// Start-up configuration kept with the start-up routines, not in the record.
struct StartupConfig {
    int16_t irqLine = 0;
    int16_t portBase = 0;
    // The files as the program's start read them; null: the readers open them through DOS.
    const StartFile* cnfFile = nullptr;
    const StartFile* dropFile = nullptr;
    // The port the start put the caller on, when it differs from what the drop
    // file says (a DOOR32.SYS type the BBS bent); -1: as the file says.
    int16_t callerPort = -1;
    // The sysop's name for drop files that carry none (DOOR32.SYS).
    Text sysopName = "Sysop";
};

}  // namespace morvath
