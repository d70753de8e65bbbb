// Interrupt 21h, drives and directories, the clock texts and the shell.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "dos_fixture.h"

namespace morvath::test {
namespace {

std::string hostCwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Started as the shell by the test below (the variable names its report file),
// this program writes down what it was given, removes the directory it started
// in and exits with 7 before any test runs.
constexpr const char* kProbeVariable = "MORVATH_DOS_SHELL_REPORT";

// The initializer runs before main, so a process started as the probe never reaches the test
// runner. Without the variable it yields false and the tests run as usual.
const bool kShellProbe = [] {
    const char* reportPath = getenv(kProbeVariable);
    if (!reportPath) return false;
    std::string out;
    std::string cmdline = readHost("/proc/self/cmdline");
    // Each argument in /proc/self/cmdline ends with a NUL. Exactly one NUL means argv[0] stands
    // alone, and it is cut off; with further arguments the raw text stays and the expected report
    // no longer matches.
    out += "argv " + (std::count(cmdline.begin(), cmdline.end(), '\0') == 1 ? cmdline.substr(0, cmdline.size() - 1) : cmdline) + "\n";
    out += isatty(0) && isatty(1) && isatty(2) ? "tty\n" : "no tty\n";
    int others = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            int fd = atoi(e->d_name);
            // Skips "." and "..", the three standard descriptors and the one opendir itself uses,
            // so only inherited extras are counted.
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) ++others;
        }
        closedir(d);
    }
    out += "other descriptors " + std::to_string(others) + "\n";
    sigset_t mask;
    // With a null new set this only reads the mask; the sigaction call below reads its signal's
    // disposition the same way.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    out += sigismember(&mask, SIGUSR1) ? "SIGUSR1 blocked\n" : "SIGUSR1 unblocked\n";
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    out += term.sa_handler == SIG_IGN ? "SIGTERM ignored\n" : "SIGTERM default\n";
    out += "cwd " + hostCwd() + "\n";
    std::ofstream(reportPath, std::ios::binary) << out;
    rmdir(hostCwd().c_str());
    _exit(7);
}();

class DosServices : public DosTest {
protected:
    // The base must run first, because it sets root, which mkdir and write build on.
    void SetUp() override {
        DosTest::SetUp();
        mkdir("Door/Sub");
        write("Door/MORVATH.TXT", "news");
        write("Door/lower.txt", "x");
        write("top.txt", "t");
    }
    // Function 47h counts drives from 1 (3 is C:) and takes 0 as the current one, unlike 19h and
    // 0Eh, where 2 is C:.
    std::string currentDirectory(uint8_t dl, bool* carry = nullptr) {
        FarPtr buf = pc->machine.scratch(0x200);
        // Blanks go in first so that an empty result proves the call wrote a terminator, even for
        // the root directory.
        std::string blanks(64, ' ');
        pc->machine.memory().writeBytes(buf, blanks.data(), blanks.size());
        Regs r;
        r.ax = 0x4700;
        r.dx = dl;
        r.ds = buf.segment;
        r.si = buf.offset;
        r = call(r);
        if (carry) *carry = r.carry();
        return pc->machine.memory().readAsciiz(buf, 64);
    }
    uint8_t currentDrive() {
        Regs r;
        r.ax = 0x1900;
        return call(r).al();
    }
};

TEST_F(DosServices, MapsDosNamesToHostPaths) {
    struct Case {
        const char* cwd;  // changed to first, "" for the root
        const char* name;
        std::optional<std::string> host;  // below root; nullopt: cannot be mapped
    };
    const Case cases[] = {
        {"", "C:\\Door\\MORVATH.TXT", "Door/MORVATH.TXT"},
        {"", "c:/door/morvath.txt", "Door/MORVATH.TXT"},
        {"", "C:\\DOOR\\LOWER.TXT", "Door/lower.txt"},
        {"", "\\door/sub\\..\\Lower.txt", "Door/lower.txt"},
        {"", "top.txt", "top.txt"},
        {"", "C:\\..\\..\\TOP.TXT", "top.txt"},
        {"", "C:door\\..\\..\\..\\top.txt", "top.txt"},
        {"", "C:\\Door\\NEW.TXT", "Door/NEW.TXT"},  // missing: as written
        {"", "C:\\Nope\\X.TXT", std::nullopt},
        {"", "C:\\top.txt\\X", std::nullopt},  // a file is no directory
        {"", "D:\\X", std::nullopt},           // no such drive
        {"C:\\DOOR\\SUB", "..\\morvath.txt", "Door/MORVATH.TXT"},
        {"C:\\DOOR\\SUB", "x", "Door/Sub/x"},
        {"C:\\DOOR\\SUB", "\\top.txt", "top.txt"},
        {"C:\\DOOR\\SUB", "C:..\\..\\..\\..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + " | " + c.name);
        // The directory is set for every case, so one case's change does not carry over into the
        // next.
        ASSERT_TRUE(dos().changeDirectory(*c.cwd ? c.cwd : "C:\\"));
        auto host = dos().hostPath(c.name);
        if (!c.host) {
            EXPECT_FALSE(host.has_value());
        } else {
            ASSERT_TRUE(host.has_value());
            // path("") would add a slash after root, so the drive's own directory is compared with
            // root itself.
            EXPECT_EQ(*host, c.host->empty() ? root : path(*c.host));
        }
    }
}

TEST_F(DosServices, OpenAndCloseReportLikeDos) {
    mkfifo(path("Door/fifo").c_str(), 0600);  // must be refused, not waited on
    struct Case {
        const char* name;
        bool carry;
        // The handle when carry is clear, otherwise the DOS error: 2 file not found, 3 path not
        // found, 5 access denied. The 5 in the first row is thus a handle, in the next two an
        // error.
        uint16_t ax;
    };
    const Case cases[] = {
        {"C:\\Door\\morvath.txt", false, 5},
        {"C:\\Door", true, 5},
        {"C:\\Door\\fifo", true, 5},
        {"C:\\Door\\none.txt", true, 2},
        {"C:\\None\\x.txt", true, 3},
        {"Q:\\x.txt", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = dos().openFileCount();
        Regs r = callWithName(0x3D40, c.name);
        EXPECT_EQ(r.carry(), c.carry);
        EXPECT_EQ(r.ax, c.ax);
        if (!r.carry()) {
            Regs close;
            close.ax = 0x3E00;
            close.bx = r.ax;
            EXPECT_FALSE(call(close).carry());
        }
        // Holds after a refused open as well as after the close, so neither path may leave a
        // handle behind.
        EXPECT_EQ(dos().openFileCount(), before);
    }

    // Handles count up from 5 while open; a closed handle is invalid.
    Regs a = callWithName(0x3D40, "door\\MORVATH.TXT");
    Regs b = callWithName(0x3D00, "TOP.TXT");
    EXPECT_EQ(a.ax, 5);
    EXPECT_EQ(b.ax, 6);
    EXPECT_EQ(dos().openFileCount(), 2);
    Regs close;
    close.ax = 0x3E00;
    close.bx = a.ax;
    EXPECT_FALSE(call(close).carry());
    // The same handle a second time: error 6, invalid handle.
    Regs again = call(close);
    EXPECT_TRUE(again.carry());
    EXPECT_EQ(again.ax, 6);
    // The second handle is still open here, so closeAll has one to close.
    dos().closeAll();
    EXPECT_EQ(dos().openFileCount(), 0);
}

TEST_F(DosServices, DriveAndDirectoryRoundTrip) {
    DosConfig cfg = config();
    // D: lies inside C:, so Door/Sub can be reached through both drives, each with a current
    // directory of its own.
    cfg.drives['D'] = path("Door");
    pc = makePc(cfg);

    EXPECT_EQ(currentDrive(), 2);
    // Starts out true, so the check below shows that the call really reported success.
    bool carry = true;
    EXPECT_EQ(currentDirectory(0, &carry), "");
    EXPECT_FALSE(carry);

    Regs cd = callWithName(0x3B00, "door\\sub");
    EXPECT_FALSE(cd.carry());
    // The directory comes back in the host's spelling, not in the lower case it was asked for.
    EXPECT_EQ(currentDirectory(0), "Door\\Sub");
    EXPECT_EQ(currentDirectory(3), "Door\\Sub");
    EXPECT_EQ(hostCwd(), path("Door/Sub"));

    // Failures: no such directory, a drive without mapping.
    cd = callWithName(0x3B00, "C:\\Door\\Nope");
    EXPECT_TRUE(cd.carry());
    EXPECT_EQ(cd.ax, 3);
    EXPECT_EQ(currentDirectory(0), "Door\\Sub");
    currentDirectory(5, &carry);  // E:
    EXPECT_TRUE(carry);
    Regs sel;
    sel.ax = 0x0E00;
    sel.dx = 4;  // E: is not there
    // AL holds the number of drive letters whether or not the selection worked, so a refusal shows
    // only in the unchanged current drive.
    EXPECT_EQ(call(sel).al(), 26);
    EXPECT_EQ(currentDrive(), 2);

    // The way the door keeps its place around a shell: read it, go elsewhere, put it back.
    std::string saved = std::string(1, char('A' + currentDrive())) + ":\\" + currentDirectory(0);
    EXPECT_EQ(saved, "C:\\Door\\Sub");
    sel.dx = 3;  // D:
    EXPECT_EQ(call(sel).al(), 26);
    EXPECT_EQ(currentDrive(), 3);
    // Selecting a drive also moves the process to that drive's current directory, here the root of
    // D:.
    EXPECT_EQ(hostCwd(), path("Door"));
    EXPECT_FALSE(callWithName(0x3B00, "SUB").carry());
    EXPECT_FALSE(callWithName(0x3B00, "C:\\").carry());  // C: changes, D: stays current
    EXPECT_EQ(currentDirectory(3), "");
    EXPECT_EQ(currentDirectory(4), "Sub");
    EXPECT_EQ(hostCwd(), path("Door/Sub"));

    // 'C' - 'A' is 2, the number 0Eh expects. The drive has to be selected separately, since 3Bh
    // with a drive letter changes that drive's directory but not the current drive.
    sel.dx = uint16_t(saved[0] - 'A');
    call(sel);
    EXPECT_FALSE(callWithName(0x3B00, saved).carry());
    EXPECT_EQ(currentDrive(), 2);
    EXPECT_EQ(currentDirectory(0), "Door\\Sub");
    EXPECT_EQ(hostCwd(), path("Door/Sub"));

    // ".." never leaves the drive's directory.
    EXPECT_FALSE(callWithName(0x3B00, "..\\..\\..\\..").carry());
    EXPECT_EQ(currentDirectory(0), "");
    EXPECT_EQ(hostCwd(), root);
}

TEST_F(DosServices, StartsInTheHostDirectoryWhenItIsOnTheDrive) {
    EXPECT_EQ(dos().currentDirectory(2), "");  // the test runs outside the drive
    // The start directory is taken when the PC is built, so the process must move before makePc.
    ASSERT_EQ(chdir(path("Door/Sub").c_str()), 0);
    pc = makePc(config());
    EXPECT_EQ(dos().currentDirectory(2), "Door\\Sub");
    EXPECT_EQ(dos().hostPath("..\\lower.txt"), path("Door/lower.txt"));

    DosConfig wholeDisk = config();
    wholeDisk.drives = {{'C', "/"}};
    pc = makePc(wholeDisk);
    // With "/" as the drive, the expected text is the whole host path without its first slash:
    // /tmp/x/Door/Sub becomes tmp\x\Door\Sub.
    std::string expect = (root + "/Door/Sub").substr(1);
    std::replace(expect.begin(), expect.end(), '/', '\\');
    EXPECT_EQ(dos().currentDirectory(2), expect);
}

TEST_F(DosServices, VectorsSetAndGet) {
    Regs set;
    // 25h sets the vector numbered in AL from DS:DX; 35h returns it in ES:BX.
    set.ax = 0x250B;
    set.ds = 0x1234;
    set.dx = 0x5678;
    call(set);
    EXPECT_EQ(pc->machine.memory().vector(0x0B), (FarPtr{0x1234, 0x5678}));
    Regs get;
    get.ax = 0x350B;
    get = call(get);
    EXPECT_EQ(get.es, 0x1234);
    EXPECT_EQ(get.bx, 0x5678);
}

TEST_F(DosServices, DirectConsoleOutputShowsEveryByte) {
    // Stops one look short of the limit: with a limit of 10 it would look 9 times. The next empty
    // look could then wait, unless output in between starts the count again.
    for (uint32_t i = 1; i < Machine::kLooksBeforeWait; ++i) pc->machine.emptyLookMayWait();
    for (uint8_t b : {uint8_t('A'), uint8_t(0xFF), uint8_t(0)}) {
        Regs r;
        // On DOS, DL = FFh asks function 06h for input instead; here it is expected on the screen
        // like the other bytes.
        r.ax = 0x0600;
        r.dx = b;
        call(r);
    }
    EXPECT_FALSE(pc->machine.emptyLookMayWait());  // what was shown is something between looks
    EXPECT_EQ(pc->screen.at(0, 0).ch, 'A');
    EXPECT_EQ(pc->screen.at(0, 1).ch, 0xFF);
    EXPECT_EQ(pc->screen.at(0, 2).ch, 0x00);
}

TEST_F(DosServices, UnknownFunctionSetsCarryAndEndEndsTheProgram) {
    Regs r;
    r.ax = 0x9900;
    EXPECT_TRUE(call(r).carry());
    // AH = 4Ch ends the program with AL as its status. That arrives as a ProgramEnd exception, so
    // reaching the line after the call is a failure.
    r.ax = 0x4C03;
    try {
        call(r);
        FAIL() << "4Ch returned";
    } catch (const ProgramEnd& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_THROW(dos().endProgram(9), ProgramEnd);
}

TEST_F(DosServices, DateAndTimeTexts) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so month 2 is March and the text starts
    // with 03.
    t.tm_year = 2027 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    clock.set(t);
    EXPECT_EQ(dos().dateText(), "03-04-2027");
    EXPECT_EQ(dos().timeText(), "05:06:07");
    // 05:06:07 plus 18:53:52 is 23:59:59; one more second must roll over both the time and the
    // date.
    clock.advanceSeconds(18 * 3600 + 53 * 60 + 52);  // to 23:59:59
    EXPECT_EQ(dos().timeText(), "23:59:59");
    clock.advanceSeconds(1);
    EXPECT_EQ(dos().dateText(), "03-05-2027");
    EXPECT_EQ(dos().timeText(), "00:00:00");
}

// ---- the shell ----

// Runs body in a child process that has a fresh pseudo-terminal as its
// controlling terminal (or none at all), and returns what body returned.
std::string inSession(bool withTerminal, const std::function<std::string()>& body) {
    int master = -1;
    std::string slave;
    if (withTerminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
        // ptsname returns a buffer that later calls may overwrite, so the name is copied.
        slave = ptsname(master);
    }
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        ::close(out[0]);
        // A new session starts without a controlling terminal, which is what the case without one
        // needs and what lets the open below assign one.
        setsid();
        if (withTerminal) {
            int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            if (fd < 0) _exit(1);
            ::close(master);
            ::close(fd);
        }
        std::string result = body();
        (void)!::write(out[1], result.data(), result.size());
        // Leaves without running the test program's exit handlers or flushing output buffers
        // copied by the fork.
        _exit(0);
    }
    ::close(out[1]);
    // The read loop ends only when no process holds the pipe's write end, hence the parent's close
    // above. Reading before waitpid keeps a long result from blocking the child on a full pipe.
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The master stays open until the child has ended, since closing it would hang up the child's
    // terminal.
    if (master >= 0) ::close(master);
    return result;
}

TEST_F(DosServices, ShellRunsAndReportsItsStatus) {
    struct Case {
        const char* shell;
        bool terminal;
        int status;
    };
    const Case cases[] = {
        {"/bin/true", true, 0},
        {"/bin/false", true, 1},
        {"/nonexistent/shell", true, -1},
        {"/bin/true", false, -1},  // no terminal to give it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        std::string got = inSession(c.terminal, [&] {
            std::string order;
            DosConfig cfg = config();
            cfg.shell = c.shell;
            cfg.beforeShell = [&] { order += "before "; };
            cfg.afterShell = [&] { order += "after "; };
            auto p = makePc(cfg);
            int status = p->dos.runShell();
            return order + std::to_string(status);
        });
        // Both hooks are expected to run once, in this order, even when the shell cannot be
        // started and the status is -1.
        EXPECT_EQ(got, "before after " + std::to_string(c.status));
    }
}

TEST_F(DosServices, ShellGetsOnlyTheTerminalAndStartsInTheCurrentDirectory) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string got = inSession(true, [&] {
        DosConfig cfg = config();
        cfg.shell = self;  // started as the shell, this test program only reports (kShellProbe)
        if (MORVATH_EMULATOR[0]) {  // cross-built: the shell is a script that starts it through the emulator
            cfg.shell = path("self-through-emulator");
            // exec replaces the script's shell with the emulator, so the status reported is that
            // of the program it runs.
            std::ofstream(cfg.shell) << "#!/bin/sh\nexec " << MORVATH_EMULATOR << " '" << self << "' \"$@\"\n";
            chmod(cfg.shell.c_str(), 0755);
        }
        auto p = makePc(cfg);
        if (!p->dos.changeDirectory("C:\\DOOR\\SUB")) return std::string("no cd");
        // Set in the child only, so the shell inherits it while the parent test program is
        // unaffected.
        setenv(kProbeVariable, path("report").c_str(), 1);
        // The caller's line on 0 and 1, and other descriptors the door holds.
        int line[2];
        if (pipe(line) != 0) return std::string("no pipe");
        dup2(line[0], 0);
        dup2(line[1], 1);
        // One low and one high number, so that closing just the first few descriptors would not
        // pass.
        dup2(line[1], 9);
        dup2(line[1], 200);
        // Ignored signals and the blocked mask both survive exec, so the shell would inherit them
        // unless they are reset for it.
        signal(SIGTERM, SIG_IGN);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        int status = p->dos.runShell();
        // The shell removed the directory it started in: the door climbs out of it.
        return std::to_string(status) + " " + p->dos.currentDirectory(2) + " " + hostCwd();
    });
    // Status 7 is the probe's. Sub is gone, so both the DOS directory and the host's have moved up
    // to Door.
    EXPECT_EQ(got, "7 Door " + path("Door"));
    EXPECT_EQ(readHost(path("report")),
              "argv " + self + "\n"
              "tty\n"
              "other descriptors 0\n"
              "SIGUSR1 unblocked\n"
              "SIGTERM default\n"
              "cwd " + path("Door/Sub") + "\n");
}

}  // namespace
}  // namespace morvath::test

namespace morvath::test {
namespace {

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // kill also succeeds on a zombie, so the state letter decides. The name in parentheses may
    // itself contain ')', so the last one is sought: in "123 (sleep) Z" the state is two
    // characters after it.
    std::string stat = readHost("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(DosServices, StopRequestEndsTheShellAndEverythingItStarted) {
    // The script records its background job's pid, then stays in a foreground sleep, so there are
    // two processes to end besides the shell.
    write("stopshell.sh", "#!/bin/sh\nsleep 30 &\necho $! > " + path("pids") + "\nsleep 30\n");
    ::chmod(path("stopshell.sh").c_str(), 0755);
    std::string got = inSession(true, [&] {
        DosConfig cfg = config();
        cfg.shell = path("stopshell.sh");
        int asked = 0;
        // The shell creates the file before echo fills it, so the test is for content, not
        // existence.
        cfg.stopRequested = [&] {
            // Let the script start its job first; then the BBS hangs up.
            return readHost(path("pids")).empty() ? false : ++asked > 0;
        };
        auto p = makePc(cfg);
        int status = p->dos.runShell();
        return std::to_string(status) + (p->machine.hangupRequested() ? " hangup" : " no-hangup");
    });
    // 128 plus the signal number is the shells' convention for death by a signal; SIGHUP is 1,
    // giving 129.
    EXPECT_EQ(got, std::to_string(128 + SIGHUP) + " hangup");
    pid_t job = pid_t(std::atoi(readHost(path("pids")).c_str()));
    ASSERT_GT(job, 0);
    // The job is not this process's child and cannot be waited for, so it is polled for up to 100
    // times 10 ms, about a second.
    for (int i = 0; i < 100 && !processGone(job); ++i) usleep(10000);
    EXPECT_TRUE(processGone(job)) << "the shell's background job outlived the door";
}

}  // namespace
}  // namespace morvath::test
