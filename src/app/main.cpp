// MORVATH: the program. Wires the host's parts to the emulated PC: the command
// line and the environment give the settings, the start reads the door's files
// and puts the caller's line behind the port the drop file names, and the door
// runs on the PC. Why a start fails is said to the sysop, never to the caller.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "news/news_door.h"
#include "startup/session_start.h"
#include "host/start/command_line.h"
#include "host/control/control_socket.h"
#include "host/start/descriptors.h"
#include "host/pc/host_pc.h"
#include "host/start/session_log.h"
#include "session/door.h"

namespace morvath {
namespace {

constexpr int kExitUsage = 64;

std::optional<std::string> fromEnvironment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGALRM: return "SIGALRM";
        default: return "a signal";
    }
}

// How a session that ran ended, in the log's words: the door's own word for
// its way out, a stop by a signal said as such.
std::string howItEnded(int status, const std::string& endedBy) {
    if (status == kExitCarrierLost && hostStopSignal() != 0)
        return std::string("stopped by ") + signalName(hostStopSignal());
    if (!endedBy.empty()) return endedBy;
    switch (status) {
        case kExitLeave: return "returned to the BBS";
        case kExitCarrierLost: return "lost carrier";
        default: return "internal error";
    }
}

int runSession(const Settings& settings, const std::vector<std::string>& environmentNotes, SessionLog& log);

// --web: the web console is the program morvath-web, beside this one (in a build
// tree, and /usr/local/bin or /usr/bin) or in its libexec/morvath; it gets the same
// arguments.
int startWebConsole(const std::vector<std::string>& args) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path dir = self.parent_path();
    for (const std::filesystem::path& p : {dir / "morvath-web", dir.parent_path() / "libexec/morvath/morvath-web"}) {
        if (access(p.c_str(), X_OK) != 0) continue;
        std::vector<std::string> all{p.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(p.c_str(), argv.data());
    }
    std::fprintf(stderr, "morvath: cannot start the web console: no morvath-web beside %s or in %s\n",
                 self.c_str(), (dir.parent_path() / "libexec/morvath").c_str());
    return 69;
}

int run(const std::vector<std::string>& args) {
    CommandLine cl = parseCommandLine(args, fromEnvironment);
    if (cl.action == CommandAction::Help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (cl.action == CommandAction::Version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (cl.action == CommandAction::Who) return listSessions(cl.json);
    if (cl.action == CommandAction::Attach) return attachSession(cl.attachNode);
    if (cl.action == CommandAction::Web) return startWebConsole(args);
    if (cl.action == CommandAction::Error) {
        SessionLog(cl.settings.log, cl.settings.syslog, true).problem(cl.error);
        std::fputs("Try 'morvath --help' for the options.\n", stderr);
        return kExitUsage;
    }
    Settings& settings = cl.settings;
    if (!settings.doorDir.empty()) {
        // Paths on the command line are the caller's of the program: relative to
        // where it was started, not to the door's directory.
        for (std::string* p : {&settings.dropFile, &settings.log, &settings.screenDump}) {
            std::error_code ec;
            if (!p->empty()) *p = std::filesystem::absolute(*p, ec).string();
        }
        std::error_code ec;
        std::filesystem::current_path(settings.doorDir, ec);
        if (ec) {
            SessionLog(settings.log, settings.syslog, true).problem("--dir " + settings.doorDir + ": " + ec.message());
            return kExitUsage;
        }
    }

    SessionLog log(settings.log, settings.syslog, true);
    try {
        return runSession(settings, cl.environmentNotes, log);
    } catch (const std::exception& e) {
        log.problem(std::string("internal error: ") + e.what());
    } catch (...) {
        log.problem("internal error");
    }
    return kExitInternalError;
}

// The caller's line as the start planned it: empty when it opened (or the
// session is local), else why not.
std::string wireCaller(HostPc& host, const SessionStart& st) {
    if (st.callerPort > Settings::kPorts)
        return st.dropFile.path + " names COM" + std::to_string(st.callerPort) + ": the door drives COM1 to COM4";
    if (st.callerPort < 1) return {};
    if (st.line.empty()) return howToWire(st.callerPort);
    std::string why;
    if (host.attachCaller(st.callerPort, st.line, &why)) return {};
    return "COM" + std::to_string(st.callerPort) + " (" + st.line + "): " + why + " (wired by " + st.lineSource + ")";
}

// What --who and --attach are told of the session, running or not yet.
SessionInfo describeSession(const SessionStart& st, const Door* running, Machine& machine) {
    SessionInfo info;
    info.node = st.node;
    info.caller = running && !running->s.userName.empty() ? running->s.userName : st.drop.userName;
    info.line = lineKind(st.line, st.callerPort);
    info.minutesLeft = running ? running->s.minutesLeft : 0;
    Activity at = running ? running->activity : Activity{};
    info.doing = at.what;
    info.since = int64_t(std::time(nullptr)) - (machine.clock().monotonicMs() - at.sinceMs) / 1000;
    info.pid = int64_t(getpid());
    info.dropFile = st.dropFile.path;
    return info;
}

// The door on the PC, from the start's record to its exit status.
int runDoor(HostPc& host, const Settings& settings, const SessionStart& st, Door*& running, std::string* endedBy,
            std::vector<std::string>* notes) {
    Door door(host.pc());
    door.cfg.cnfFile = &st.cnf;
    door.cfg.dropFile = &st.dropFile;
    door.cfg.callerPort = st.portOverride;
    door.cfg.sysopName = settings.sysopName;
    door.activity.sinceMs = host.pc().machine.clock().monotonicMs();
    running = &door;
    int status = runNewsDoor(door);
    running = nullptr;
    *endedBy = door.endedBy;
    *notes = door.notes;
    return status;
}

// The log's last word on a session that ended with status.
void reportEnd(SessionLog& log, const SessionStart& st, const std::string& lineProblem, const std::string& who,
               int status, const std::string& endedBy, std::chrono::steady_clock::time_point began) {
    switch (status) {
        case kExitNoConfig: log.problem("cannot read " + st.cnf.path + ": " + st.cnf.why); break;
        case kExitNoDropFile:
            log.problem(st.dropFile.wrongKind ? st.dropFile.path + " is not a drop file: " + st.dropFile.why
                                              : "cannot read " + st.dropFile.path + ": " + st.dropFile.why);
            break;
        case kExitNoPort:
            log.problem(!lineProblem.empty()
                            ? lineProblem
                            : "COM" + std::to_string(st.callerPort) +
                                  ": the serial driver refused the port (for COM3 and COM4, MORVATH.CNF lines 3 "
                                  "and 4 must name its IRQ and base)");
            break;
        default: {
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                               .count();
            // The minutes in the door: whole minutes from the start to the end, rounded down.
            log.record(who + ": end, " + howItEnded(status, endedBy) + ", status " + std::to_string(status) + ", " +
                       std::to_string(seconds / 60) + " min");
        }
    }
}

// A sysop's terminal that goes away leaves a caller's session headless; a
// local session has nobody left and ends.
void whenTheTerminalGoes(HostPc& host, const SessionStart& st, SessionLog& log, const std::string& who) {
    host.console().onVanished = [&host, &st, &log, who] {
        bool local = st.callerPort == 0;
        log.record(who + ": the sysop's terminal went away" +
                   (local ? std::string("; the local session ends") : std::string("; the session goes on headless")));
        if (local) host.pc().machine.requestHangup();
    };
}

// The caller's stream recorded when --record asks for it (a local session has none).
void recordIfAsked(HostPc& host, const Settings& settings, const SessionStart& st, SessionLog& log,
                   const std::string& who) {
    if (settings.recordDir.empty()) return;
    if (st.callerPort < 1) return log.record(who + ": a local session: no caller's stream to record");
    host.recordCaller(settings.recordDir, st.node, st.drop.userName,
                      [&](const std::string& why) { log.record(who + ": recording: " + why); });
}

// The watchers told how the session ended, and the log what they were refused.
void tellWatchersTheEnd(ControlServer& control, int status, SessionLog& log, const std::string& who) {
    if (control.refusedKeys() > 0)
        log.record(who + ": " + std::to_string(control.refusedKeys()) +
                   " key(s) from watchers dropped (F5 and keys --attach does not offer are not taken from a watcher)");
    control.finish(status == kExitLeave ? "the caller went back to the BBS"
                                        : status == kExitCarrierLost ? "the caller hung up (or the door was stopped)"
                                                                     : "the session ended, status " + std::to_string(status));
}

// The sysop's screen put back and the screen dump written. A door that could not
// start leaves its reason on the sysop's screen; with no screen, a sysop's
// terminal on standard error gets the text plain.
void leaveTheScreens(HostPc& host, const SessionStart& st, bool terminal, int status) {
    bool startFailed = status == kExitNoConfig || status == kExitNoDropFile || status == kExitNoPort;
    if (startFailed && terminal) host.console().leaveTextInView();
    host.finishConsole();
    if (startFailed && !terminal && !st.stderrMayBeCaller && descriptorKind(2) == DescriptorKind::Tty)
        std::fputs(host.pc().screen.text().c_str(), stderr);
    host.writeScreenDump();
}

// The session itself: the PC, the start's record, the caller's line, the
// console, the control socket, the door, and the end in this order.
int runSession(const Settings& settings, const std::vector<std::string>& environmentNotes, SessionLog& log) {
    auto began = std::chrono::steady_clock::now();
    HostPc host(settings, kExitCarrierLost);
    PosixDescriptors descriptors;
    SessionStart st = planSession(settings, host.pc().dos, descriptors);
    log.setStderrAllowed(!st.stderrMayBeCaller);
    if (!st.stderrMayBeCaller)
        for (const std::string& m : environmentNotes) std::fprintf(stderr, "morvath: %s\n", m.c_str());

    std::string lineProblem = wireCaller(host, st);
    if (!lineProblem.empty() && hostHangupRequested()) {  // stopped while the line was being opened
        log.record("node " + std::to_string(st.node) + ": stopped before the caller's line opened");
        return kExitCarrierLost;
    }
    bool failing = st.callerPort < 0 || !lineProblem.empty();
    std::string who = "node " + std::to_string(st.node) + " \"" + st.drop.userName + "\" line " +
                      lineKind(st.line, st.callerPort);
    std::string consoleWhy;
    bool terminal =
        host.openConsole(terminalWanted(st, failing, descriptors), st.callerOnStdio, st.callerFd, &consoleWhy);
    if (!terminal && !consoleWhy.empty() && !failing) {
        if (st.callerPort == 0) {
            log.problem("local mode (COM0: in " + st.dropFile.path + ") needs the sysop's terminal: " + consoleWhy +
                        "; --console none runs it headless");
            return kExitNoPort;
        }
        if (!st.stderrMayBeCaller) std::fprintf(stderr, "morvath: %s; no local screen\n", consoleWhy.c_str());
    }

    if (!failing) log.record(who + ": start");
    if (!failing && !st.note.empty()) log.record(who + ": " + st.note);
    if (!failing) recordIfAsked(host, settings, st, log, who);
    whenTheTerminalGoes(host, st, log, who);

    // The sysop reaches the session from elsewhere through its control socket
    // (morvath --who, --attach); a session that cannot have one goes on without.
    Door* running = nullptr;
    Machine& machine = host.pc().machine;
    ControlServer control(host.pc().screen, host.pc().keyboard, machine.clock(),
                          [&] { return describeSession(st, running, machine); });
    if (!failing) {
        std::string why;
        if (control.open(st.node, &why))
            machine.addDevice(&control);
        else
            log.record(who + ": no control socket (" + why + "); --who and --attach cannot reach it");
    }

    std::string endedBy;
    std::vector<std::string> notes;
    int status = runDoor(host, settings, st, running, &endedBy, &notes);
    for (const std::string& note : notes) log.record(who + ": " + note);

    machine.removeDevice(&control);
    tellWatchersTheEnd(control, status, log, who);
    leaveTheScreens(host, st, terminal, status);
    host.releaseLines();
    reportEnd(log, st, lineProblem, who, status, endedBy, began);
    return status;
}

}  // namespace
}  // namespace morvath

int main(int argc, char** argv) {
    using namespace morvath;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return run(args);
    } catch (const std::exception& e) {
        SessionLog(std::string(), true, true).problem(std::string("internal error: ") + e.what());
    } catch (...) {
        SessionLog(std::string(), true, true).problem("internal error");
    }
    return kExitInternalError;
}
