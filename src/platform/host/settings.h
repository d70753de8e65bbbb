// The machine settings: what stands behind the PC's parts on this Linux host.
// They come from the environment (the door itself takes no arguments):
//
//   MORVATH_COM1 .. MORVATH_COM4   the line wired to that port's UART: a device
//                                  path, stdio, fd:N, telnet-fd:N, connect:HOST:PORT,
//                                  listen:HOST:PORT, or none (no UART at that port).
//                                  Unset or empty: /dev/ttyS0 .. /dev/ttyS3.
//   MORVATH_COM3_IRQ, _COM4_IRQ    the IRQ that COM3's or COM4's UART raises (its
//                                  jumper), 2 to 7; unset: 4 and 3, as on most PCs.
//                                  MORVATH.CNF lines 3 and 4 must name the same.
//   MORVATH_CONSOLE                tty or none; unset or empty: decided as
//                                  consoleByDefault() says (by the drop file).
//   MORVATH_SHELL                  the sysop's command interpreter; else $SHELL,
//                                  else /bin/sh.
//   MORVATH_SCREEN_DUMP            file for the final screen at the end; unset: none.
//   MORVATH_DRIVE_A .. _Z          host directory behind that drive letter;
//                                  C: is / unless set.
//
// A bad value is reported (one line each) and replaced by a sane default; reading
// the settings never fails.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvath {

enum class ConsoleChoice { Default, Tty, None };

struct Settings {
    static constexpr int kPorts = 4;
    // Line wiring per port (index 0 = COM1); empty: no UART at that port.
    std::array<std::string, kPorts> com;
    // True when the environment chose the port's line (not the /dev/ttySn default).
    std::array<bool, kPorts> comChosen{};
    // The IRQ each port's UART raises (COM1 and COM2 are fixed at 4 and 3).
    std::array<int, kPorts> comIrq{4, 3, 4, 3};
    ConsoleChoice console = ConsoleChoice::Default;
    std::string shell = "/bin/sh";
    std::string screenDump;                    // empty: no dump
    std::map<char, std::string> drives{{'C', "/"}};  // letter -> host directory
};

// The default line of a port (0-based): /dev/ttyS0 .. /dev/ttyS3.
std::string defaultComLine(int port);

// Reads the settings through env (a name -> value lookup; nullopt when unset).
// Each problem found adds one line to messages, naming the variable.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
Settings readSettings(const EnvLookup& env, std::vector<std::string>* messages);

// The process environment; problems are written to standard error.
Settings readSettingsFromEnvironment();

// Whether the sysop's terminal is wanted when MORVATH_CONSOLE does not say.
//
// callerPort is the port the drop file names (1-4), 0 in local mode (COM0:), or -1
// when the drop file cannot be read. Local mode gets the terminal; so does a door
// that cannot start (the sysop must see why). A caller on a line gets a headless
// console: the controlling terminal may then be the caller's own pty or the BBS's
// console, not a sysop's screen; MORVATH_CONSOLE=tty asks for it, as with a sysop
// at the console and a caller on a modem. One exception: a port that listens for
// a telnet caller itself is someone trying the door from a shell, who sits at the
// terminal. The terminal is used only if /dev/tty opens.
bool consoleByDefault(const Settings& settings, int callerPort);

// The drive whose directory holds cwd (the longest match); 'C' when none does.
char startDriveFor(const std::map<char, std::string>& drives, const std::string& cwd);

}  // namespace morvath
