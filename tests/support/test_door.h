// An in-process door for tests: a fake clock, a PC whose C: drive is a fresh
// temporary directory, a scripted keyboard and a screen read cell by cell.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lines/memory_line.h"
#include "pc/machine/clock.h"
#include "pc/pc.h"
#include "session/door.h"

namespace morvath::test {

// A temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// Why the tests cannot be a second local user (uid 65534) that reaches path
// (the temporary directory when empty), or "" when they can: that needs root,
// and a TMPDIR the other user may enter.
std::string noSecondUser(const std::string& path = "");

// A date and time of day as the fake clock takes it (month and day from 1).
std::tm civil(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A DOOR.SYS in the 52-line form; set lines by number (1-based) before text().
struct DropFile {
    DropFile();
    std::vector<std::string> lines;  // lines[0] is line 1
    std::string& line(int n) { return lines.at(size_t(n - 1)); }
    std::string text(size_t count = 52) const;  // CR LF after each line
};

// The DOS the tests' PCs run: drive C: at root (and the start there), files and
// the shell on this host, /bin/true as the sysop's shell.
DosConfig testDosConfig(const std::string& root);

class TestDoor {
public:
    TestDoor();
    ~TestDoor();

    TempDir dir;
    FakeClock clock;
    std::unique_ptr<Pc> pc;
    std::unique_ptr<Door> door;

    // Writes MORVATH.CNF ("C:\" as the drop-file directory, BBS name) and DOOR.SYS.
    void writeStandardFiles(const DropFile& drop = DropFile(), const std::string& bbs = "Test BBS");

    // Runs the news door to its end; returns the exit status.
    int runNewsDoor();
    // Runs any routine of the door the way the program would, until it returns or
    // the program ends; returns -1 when it returned, else the exit status.
    int run(const std::function<void(Door&)>& body);

    // Keys at the sysop's keyboard.
    void pressKey(uint16_t biosWord);
    void typeLocal(const std::string& chars);
    // Runs f at every idle wait of the machine (after the fake time has moved).
    void onIdle(std::function<void()> f) { clock.onWait = std::move(f); }

    // The session as start-up leaves it: the line end, clear code and time texts,
    // the BBS's, sysop's and caller's names, an hour allowed from now. Local
    // unless localMode is 0; no port is opened.
    void startSession(int16_t localMode = 1);

    // A caller's line held in memory behind a UART at base and IRQ (COM1's by default).
    MemoryLine* adoptLine(uint16_t base = 0x3F8, int irq = 4);
    // A caller on COM1: the line adopted, the port opened at rate with 8 data bits
    // as start-up opens it, not local. A port that does not open fails the test.
    MemoryLine* callerOnCom1(uint16_t rate = 19200);
    // Bytes in the door's receive ring.
    size_t ringSize() const;
    // The caller's bytes on the line of callerOnCom1(), waited for until they are in the ring.
    void arrive(const std::string& bytes);

    std::string row(int r) const { return pc->screen.rowText(r); }
    std::string screenText() const;  // all 25 rows, '\n' after each
    const Cell& cell(int r, int c) const { return pc->screen.at(r, c); }

private:
    MemoryLine* caller_ = nullptr;
};

// How many times needle stands in hay (overlapping ones too).
int count(const std::string& hay, const std::string& needle);

}  // namespace morvath::test
