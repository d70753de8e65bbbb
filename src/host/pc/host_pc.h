// The PC assembled on this Linux host: the wall clock, DOS with the configured
// drives and shell, the sysop's console (terminal or headless), and a UART for
// every port whose line opens. Also the process signals the host turns into
// "the line dropped".
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/terminal/headless.h"
#include "host/services/host_clock.h"
#include "host/lines/line.h"
#include "host/lines/recording.h"
#include "host/start/settings.h"
#include "pc/machine/clock.h"
#include "pc/pc.h"

namespace morvath {

// ---- signals ----
// SIGPIPE is ignored (a gone caller shows as carrier loss, not as death). SIGHUP,
// SIGTERM, SIGINT and SIGQUIT set the hangup flag: the BBS hung up or stops the
// door (the sysop's terminal is raw, so its Ctrl-C is a key, not a signal; DOS
// leaves SIGINT and SIGQUIT to the sysop's shell while it runs). The host PC turns
// the flag into the machine's hangup request, which the door ends on through its
// carrier-loss path. Installed before the terminal opens, so ncurses leaves these
// signals alone.
void installHostSignals();
bool hostHangupRequested();
// For tests: forget an earlier hangup.
void clearHostHangup();
// The signal that asked for the end (SIGTERM, SIGHUP ...), or 0.
int hostStopSignal();

class HostPc {
public:
    // Once the hangup flag is up and the door has not ended, the host ends it after
    // this long with hangupExitStatus, so a stop request is never ignored.
    static constexpr int kHangupGraceMs = 3000;

    // The PC with DOS and the clock; no serial port and no console yet.
    HostPc(const Settings& settings, int hangupExitStatus);
    ~HostPc();  // finishes the console and releases the lines, if not done yet
    HostPc(const HostPc&) = delete;
    HostPc& operator=(const HostPc&) = delete;

    // Puts a UART at the port (1-4) with the line wiring names behind it; false
    // and the reason when the line does not open (the port then has no UART).
    bool attachCaller(int port, const std::string& wiring, std::string* why);
    // Keeps the caller's stream in an asciicast file in dir (see Recording);
    // false when there is no caller's line to record or the file cannot be made
    // (problem has been told why).
    bool recordCaller(const std::string& dir, int node, const std::string& caller,
                      std::function<void(const std::string&)> problem);
    // The sysop's screen on the controlling terminal when wanted and possible,
    // else headless. Never on a terminal that is the caller's line (stdio, or
    // the descriptor callerFd, -1 when none). True when the terminal is used; why
    // says why not, when wanted.
    bool openConsole(bool wanted, bool stdioCaller, int callerFd, std::string* why);

    Pc& pc() { return *pc_; }
    HostConsole& console() { return *console_; }
    const Settings& settings() const { return settings_; }

    // The end of the program, in this order: console restored, screen dumped,
    // lines handed back. Each is done once.
    void finishConsole();
    void writeScreenDump();  // when MORVATH_SCREEN_DUMP names a file; trouble goes to stderr
    void releaseLines();

    // Lines behind the UARTs, released at the end (owned by their UARTs).
    std::vector<Line*> lines;

private:
    Settings settings_;
    HostClock clock_;
    std::unique_ptr<Pc> pc_;
    HostConsole* console_ = nullptr;
    bool linesReleased_ = false;
    Line* caller_ = nullptr;
    std::unique_ptr<Recording> recording_;  // after the lines: the tap goes with its line
};

// Opens the line wiring names and puts a UART for it at the port's standard base
// (0-based port: 3F8h, 2F8h, 3E8h, 2E8h) on irq, adopted into the PC; the line is
// added to lines. False and the reason when the line does not open.
bool attachSerialPort(Pc& pc, int port, const std::string& wiring, int irq, std::vector<Line*>& lines,
                      std::string* why, Charset charset = Charset::Cp437);
// The same for every port the settings wire; a line that does not open is
// reported on standard error.
void attachSerialPorts(Pc& pc, const Settings& settings, std::vector<Line*>& lines);

}  // namespace morvath
