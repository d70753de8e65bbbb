#include "platform/host/host_pc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/host/screen_dump.h"
#include "platform/host/terminal.h"
#include "platform/machine/uart.h"

namespace morvath {

// ---------------------------------------------------------------- signals

namespace {
// The one piece of process-wide state: a signal handler has nowhere else to write.
volatile sig_atomic_t hangupFlag = 0;

extern "C" void onStopSignal(int /*sig*/) { hangupFlag = 1; }
}  // namespace

void installHostSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;  // a wait for the shell goes on; poll() still returns at once
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &stop, nullptr);
}

bool hostHangupRequested() { return hangupFlag != 0; }
void clearHostHangup() { hangupFlag = 0; }

// ---------------------------------------------------------------- serial ports

// COM3 and COM4 raise the IRQ the settings give them (their jumpers); the driver
// hooks the IRQ MORVATH.CNF names, so the two must agree, as on a real PC.
void attachSerialPorts(Pc& pc, const Settings& settings, std::vector<Line*>& lines) {
    static constexpr uint16_t kBase[Settings::kPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    LineOptions options;
    options.cancelled = [] { return hostHangupRequested(); };  // a stop ends the wait for a caller
    for (int i = 0; i < Settings::kPorts; ++i) {
        const std::string& wiring = settings.com[size_t(i)];
        if (wiring.empty()) continue;
        std::string why;
        std::unique_ptr<Line> line = openLine(wiring, &why, options);
        if (!line) {
            if (settings.comChosen[size_t(i)])
                std::fprintf(stderr, "morvath: COM%d (%s): %s; no UART there\n", i + 1, wiring.c_str(),
                             why.c_str());
            continue;
        }
        lines.push_back(line.get());
        pc.adopt(std::make_unique<Uart>(pc.machine, kBase[i], settings.comIrq[size_t(i)], std::move(line)));
    }
}

// ---------------------------------------------------------------- the PC

namespace {

// Hands a stop request (the signal flag) to the machine once, so the door ends
// through its carrier-loss path; ends the door itself if that has not happened
// within the grace time (a wait that never passes through that path).
class HangupWatch : public Device {
public:
    HangupWatch(Pc& pc, int status) : pc_(pc), status_(status) {}
    void service(bool /*idle*/) override {
        if (!hostHangupRequested() || ended_) return;
        int64_t now = pc_.machine.clock().monotonicMs();
        if (since_ < 0) {
            since_ = now;
            pc_.machine.requestHangup();
        }
        if (now - since_ >= HostPc::kHangupGraceMs) {
            ended_ = true;
            pc_.dos.endProgram(status_);
        }
    }

private:
    Pc& pc_;
    int status_;
    int64_t since_ = -1;
    bool ended_ = false;
};

std::string currentDirectory() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string("/") : cwd;
}

std::map<char, std::string> canonicalDrives(const std::map<char, std::string>& drives) {
    std::map<char, std::string> out;
    for (const auto& [letter, dir] : drives) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::weakly_canonical(dir, ec);
        out[letter] = ec ? dir : p.string();
    }
    return out;
}

// The port DOOR.SYS names, read as the drop-file reader will read it, through the
// PC's own DOS before the door starts: 0 in local mode, -1 when a file is missing.
int dropFilePort(Dos& dos) {
    int f = dos.freeFileNumber();
    if (!dos.openText(f, "MORVATH.CNF")) return -1;
    std::string dir = dos.readLine(f);
    dos.close(f);
    if (!dos.openText(f, dir + "\\DOOR.SYS")) return -1;
    std::string line = dos.readLine(f);
    dos.close(f);
    if (line.size() < 4 || line[3] < '0' || line[3] > '9') return 0;
    return line[3] - '0';
}

bool sameTerminal(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

}  // namespace

HostPc::HostPc(const Settings& settings, int hangupExitStatus) : settings_(settings) {
    installHostSignals();
    DosConfig dos;
    dos.drives = settings_.drives;
    dos.startDrive = startDriveFor(canonicalDrives(dos.drives), currentDirectory());
    dos.shell = settings_.shell;
    dos.beforeShell = [this] {
        // The machine stands still while the shell runs: what the UARTs have sent
        // goes out now, as a real UART would have sent it meanwhile.
        for (Line* l : lines) l->flush();
        if (console_) console_->suspend();
    };
    dos.afterShell = [this] {
        if (console_) console_->resume();
    };
    dos.stopRequested = [] { return hostHangupRequested(); };
    pc_ = std::make_unique<Pc>(clock_, std::move(dos));
    attachSerialPorts(*pc_, settings_, lines);
    openConsole();
    pc_->adopt(std::make_unique<HangupWatch>(*pc_, hangupExitStatus));
}

HostPc::~HostPc() {
    try {
        finishConsole();
        releaseLines();
    } catch (...) {
    }
}

void HostPc::openConsole() {
    bool explicitTty = settings_.console == ConsoleChoice::Tty;
    bool wanted = explicitTty ||
                  (settings_.console == ConsoleChoice::Default &&
                   consoleByDefault(settings_, dropFilePort(pc_->dos)));
    if (wanted) {
        int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        bool callerThere = false;
        if (tty >= 0) {
            for (const std::string& line : settings_.com) {
                if (line == "stdio" && (sameTerminal(0, tty) || sameTerminal(1, tty))) callerThere = true;
            }
            ::close(tty);
        }
        if (tty < 0) {
            if (explicitTty) std::fprintf(stderr, "morvath: MORVATH_CONSOLE=tty: no terminal (/dev/tty); no local screen\n");
        } else if (callerThere) {
            std::fprintf(stderr, "morvath: the terminal is the caller's stdio line; no local screen\n");
        } else {
            std::string why;
            auto terminal = Terminal::open(pc_->screen, pc_->keyboard, clock_, TerminalOptions{}, &why);
            if (terminal) {
                console_ = &pc_->adopt(std::move(terminal));
                return;
            }
            std::fprintf(stderr, "morvath: cannot use the terminal: %s; no local screen\n", why.c_str());
        }
    }
    console_ = &pc_->adopt(std::make_unique<HeadlessConsole>());
}

void HostPc::finishConsole() {
    if (console_) console_->finish();
}

void HostPc::writeScreenDump() {
    if (settings_.screenDump.empty()) return;
    std::string why;
    if (!morvath::writeScreenDump(pc_->screen, settings_.screenDump, &why)) {
        std::fprintf(stderr, "morvath: MORVATH_SCREEN_DUMP: %s\n", why.c_str());
    }
}

void HostPc::releaseLines() {
    if (linesReleased_) return;
    linesReleased_ = true;
    for (Line* line : lines) {
        if (line) line->release();
    }
}

}  // namespace morvath
