/*
 * Builds a whole door inside the test process: a Pc on the fake clock with a fresh temporary
 * directory as drive C:, and a Door on that Pc. A test puts in files, keys or a caller's bytes,
 * runs a routine through run(), then looks at the screen, the ring or the files. Files must be
 * written before the routine that reads them runs. callerOnCom1() must come before arrive(), which
 * feeds the line stored there.
 */
#include "support/test_door.h"

#include "host/services/host_shell.h"
#include "host/services/posix_file_system.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "news/news_door.h"
#include "drivers/calendar_clock.h"
#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "pc/machine/uart.h"

namespace morvath::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvath-test-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so it gets the string's own buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

std::tm civil(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: civil(2026, 12, 1) stores 126 and 11.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

std::string noSecondUser(const std::string& path) {
    if (geteuid() != 0) return "needs root, to be a second local user";
    std::string where = path.empty() ? std::filesystem::temp_directory_path().string() : path;
    // A child tries the access, because a process that has given up root this way cannot take it
    // back. It exits with 0 when it can enter the directory, 1 when it cannot, and 2 when the user
    // could not be changed.
    pid_t pid = fork();
    if (pid == 0) {
        // The group changes first: after setuid the child is no longer root and may not change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(access(where.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return "cannot start a second user's process";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "uid 65534 cannot enter " + where + " (a TMPDIR other users cannot reach)";
}

TempDir::~TempDir() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

DropFile::DropFile() {
    lines = {"COM0:", "2400", "8", "1", "N", "Y", "N", "N", "N", "JOHN SMITH", "Springfield, IL",
             "555-123-4567", "555-765-4321", "SECRET", "100", "42", "12-01-2026", "3600", "60",
             "GR", "24", "N", "1,2,3", "7", "12-31-2027", "17", "A", "5", "9", "0", "1000",
             "01-01-1970", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "JIM ADAMS", "Johnny", "00:00", "Y",
             "Y", "Y", "0", "0", "11-30-2026", "0", "0", "0", "0", "0", "0", "0", "3", "2"};
}

std::string DropFile::text(size_t count) const {
    std::string out;
    for (size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i] + "\r\n";
    return out;
}

DosConfig testDosConfig(const std::string& root) {
    DosConfig c;
    c.drives = {{'C', root}};
    c.startDrive = 'C';
    c.shell = "/bin/true";
    c.shellHost = std::make_shared<HostShell>();
    c.fileSystem = std::make_shared<PosixFileSystem>();
    return c;
}

TestDoor::TestDoor() {
    pc = std::make_unique<Pc>(clock, testDosConfig(dir.path()));
    door = std::make_unique<Door>(*pc);
}

TestDoor::~TestDoor() {
    // The door goes first because it was built on a reference to the Pc.
    door.reset();
    pc.reset();
}

void TestDoor::writeStandardFiles(const DropFile& drop, const std::string& bbs) {
    dir.write("MORVATH.CNF", "C:\r\n" + bbs + "\r\n");
    dir.write("DOOR.SYS", drop.text());
}

int TestDoor::runNewsDoor() { return morvath::runNewsDoor(*door); }

int TestDoor::run(const std::function<void(Door&)>& body) {
    try {
        body(*door);
    } catch (const ProgramEnd& end) {
        // The program's end comes as an exception that unwinds the routine from any depth.
        // closeAll() runs only on this path, not after a plain return.
        pc->dos.closeAll();
        return end.status;
    }
    return -1;
}

void TestDoor::pressKey(uint16_t biosWord) { pc->keyboard.push(biosWord); }

void TestDoor::typeLocal(const std::string& chars) {
    // The unsigned type keeps characters above 127 from becoming negative codes.
    for (unsigned char c : chars) pc->keyboard.push(keyWordForChar(c));
}

void TestDoor::startSession(int16_t localMode) {
    DoorSession& s = door->s;
    s.localMode = localMode;
    SETLOCAL(*door, &s.localMode);
    s.crlf = "\r\n";
    s.clearScreenSeq = "\x1b[2J";
    s.msgTimeUp = "\r\n\r\nYour Time Has Expired!\r\n";
    s.msgTimeWarn = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
    s.bbsName = "Test BBS";
    s.sysopName = "JIM ADAMS";
    s.userName = "JOHN SMITH";
    s.minutesAllowed = 60;
    s.sessionStart = GETTIME(*door);
    s.lastActivity = s.sessionStart;
}

MemoryLine* TestDoor::adoptLine(uint16_t base, int irq) {
    auto l = std::make_unique<MemoryLine>();
    MemoryLine* line = l.get();
    // The Uart takes over the line and is itself handed to the Pc, so the raw pointer returned
    // here must not be used after pc is gone.
    pc->adopt(std::make_unique<Uart>(pc->machine, base, irq, std::move(l)));
    return line;
}

static void openCom1(Door& d, uint16_t rate) {
    // ASSERT_EQ leaves only the function it stands in and needs that function to return void, so
    // these checks cannot stand in callerOnCom1(), which returns a pointer.
    ASSERT_EQ(COMOPEN(d, 0, rate, 0, 0), 0);
    ASSERT_EQ(COMPARAM(d, 0, 8), 0);
}

MemoryLine* TestDoor::callerOnCom1(uint16_t rate) {
    caller_ = adoptLine(0x3F8, 4);
    door->s.localMode = 0;
    openCom1(*door, rate);  // fatal: from a fixture's set-up, the body does not run
    return caller_;
}

size_t TestDoor::ringSize() const {
    const ComState& com = door->com;
    // Adding the ring size first keeps the difference from going below zero after a wrap: in a
    // ring of 100, ringIn 5 and ringOut 95 give 10. Equal indexes count as empty.
    return (com.ringIn + ComState::kRingSize - com.ringOut) % ComState::kRingSize;
}

void TestDoor::arrive(const std::string& bytes) {
    // The wait is for growth over this size, so bytes must fit in the free part of the ring or the
    // loop does not end.
    size_t before = ringSize();
    caller_->feed(bytes);
    while (caller_->unread() != 0 || ringSize() < before + bytes.size()) pc->machine.idle(1);
}

std::string TestDoor::screenText() const {
    std::string out;
    for (int r = 0; r < TextScreen::kRows; ++r) out += row(r) + "\n";
    return out;
}

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    // The search moves on by one character, not by the needle's length, so "aa" is found twice in
    // "aaa".
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace morvath::test
