#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "host/pc/host_pc.h"

#include "host/start/terminal_rescue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>

#include "host/lines/line_fd.h"
#include "host/start/descriptors.h"
#include "host/services/host_shell.h"
#include "host/services/posix_file_system.h"
#include "host/terminal/screen_dump.h"
#include "host/terminal/terminal.h"
#include "pc/machine/uart.h"

namespace morvath {

// ---------------------------------------------------------------- signals

namespace {
// The one piece of process-wide state: a signal handler has nowhere else to write.
volatile sig_atomic_t hangupFlag = 0;
volatile sig_atomic_t stopSignal = 0;  // the first signal that asked for the end

extern "C" void onStopSignal(int sig) {
    if (!hangupFlag) stopSignal = sig;
    hangupFlag = 1;
}

// A signal the door cannot go on after: the terminals as they were found, then
// the signal's own end (its handler is reset on entry).
extern "C" void onFatalSignal(int sig) {
    restoreTerminalModes();
    raise(sig);
}
}  // namespace

void installHostSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A file-size limit (ulimit -f, LimitFSIZE=) makes a write fail with EFBIG,
    // which the recording and the log say once; it never ends the session.
    for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;  // a wait for the shell goes on; poll() still returns at once
    // SIGUSR1, SIGUSR2 and SIGALRM mean nothing to the door: they end it as SIGTERM does.
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaction(sig, &stop, nullptr);

    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGXCPU, SIGSYS, SIGTRAP}) sigaction(sig, &fatal, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers SEGV, BUS and FPE are theirs: they report, then end the
    // process, the terminals put back first; ILL and ABRT they leave to us.
    __sanitizer_set_death_callback(restoreTerminalModes);
    for (int sig : {SIGILL, SIGABRT}) sigaction(sig, &fatal, nullptr);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &fatal, nullptr);
#endif
}

bool hostHangupRequested() { return hangupFlag != 0; }
void clearHostHangup() {
    hangupFlag = 0;
    stopSignal = 0;
}
int hostStopSignal() { return stopSignal; }

// ---------------------------------------------------------------- serial ports

// COM3 and COM4 raise the IRQ the settings give them (their jumpers); the driver
// hooks the IRQ MORVATH.CNF names, so the two must agree, as on a real PC.
bool attachSerialPort(Pc& pc, int port, const std::string& wiring, int irq, std::vector<Line*>& lines,
                      std::string* why, Charset charset) {
    static constexpr uint16_t kBase[Settings::kPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    if (port < 0 || port >= Settings::kPorts) {
        if (why) *why = "no such port";
        return false;
    }
    LineOptions options;
    options.cancelled = [] { return hostHangupRequested(); };  // a stop ends the wait for a caller
    options.utf8 = charset == Charset::Utf8;
    std::unique_ptr<Line> line = openLine(wiring, why, options);
    if (!line) return false;
    lines.push_back(line.get());
    pc.adopt(std::make_unique<Uart>(pc.machine, kBase[port], irq, std::move(line)));
    return true;
}

void attachSerialPorts(Pc& pc, const Settings& settings, std::vector<Line*>& lines) {
    for (int i = 0; i < Settings::kPorts; ++i) {
        const std::string& wiring = settings.com[size_t(i)];
        if (wiring.empty()) continue;
        std::string why;
        if (!attachSerialPort(pc, i, wiring, settings.comIrq[size_t(i)], lines, &why, settings.charset))
            std::fprintf(stderr, "morvath: COM%d (%s): %s; no UART there\n", i + 1, wiring.c_str(), why.c_str());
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
    dos.shellTerminalGone = [this] { return console_ && console_->vanished(); };
    dos.shellHost = std::make_shared<HostShell>();
    dos.fileSystem = std::make_shared<PosixFileSystem>();
    pc_ = std::make_unique<Pc>(clock_, std::move(dos));
    pc_->adopt(std::make_unique<HangupWatch>(*pc_, hangupExitStatus));
}

bool HostPc::attachCaller(int port, const std::string& wiring, std::string* why) {
    if (port < 1 || port > Settings::kPorts) return false;
    if (!attachSerialPort(*pc_, port - 1, wiring, settings_.comIrq[size_t(port - 1)], lines, why, settings_.charset))
        return false;
    caller_ = lines.empty() ? nullptr : lines.back();
    return true;
}

bool HostPc::recordCaller(const std::string& dir, int node, const std::string& caller,
                          std::function<void(const std::string&)> problem) {
    auto* line = dynamic_cast<FdLine*>(caller_);
    if (!line) return false;
    recording_ = std::make_unique<Recording>(dir, node, caller, std::move(problem));
    if (!recording_->open()) return false;
    Recording* r = recording_.get();
    line->setTap([r](const uint8_t* bytes, size_t n) { r->add(bytes, n); });
    return true;
}

HostPc::~HostPc() {
    try {
        finishConsole();
        releaseLines();
    } catch (...) {
    }
}

bool HostPc::openConsole(bool wanted, bool stdioCaller, int callerFd, std::string* why) {
    if (console_) return console_->painted();
    if (wanted) {
        int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            if (why) *why = std::string("no terminal (/dev/tty: ") + std::strerror(errno) + ")";
        } else {
            // The sysop's keys (the shell among them) never go where the caller types.
            bool callerThere = (stdioCaller && (isControllingTerminal(0) || isControllingTerminal(1))) ||
                               (callerFd >= 0 && isControllingTerminal(callerFd));
            ::close(tty);
            if (callerThere) {
                if (why) *why = "the terminal is the caller's line";
            } else {
                std::string reason;
                auto terminal = Terminal::open(pc_->screen, pc_->keyboard, clock_, TerminalOptions{}, &reason);
                if (terminal) {
                    console_ = &pc_->adopt(std::move(terminal));
                    return true;
                }
                if (why) *why = "cannot use the terminal: " + reason;
            }
        }
    }
    console_ = &pc_->adopt(std::make_unique<HeadlessConsole>());
    return false;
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
