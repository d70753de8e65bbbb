// The session's settings: what stands behind the PC's parts on this Linux host
// and where the door's files are. The environment gives them first:
//
//   MORVATH_COM1 .. MORVATH_COM4   the line wired to that port's UART: a device
//                                  path, stdio, fd:N, telnet-fd:N, connect:HOST:PORT,
//                                  listen:HOST:PORT, or none. Unset: no line.
//   MORVATH_COM3_IRQ, _COM4_IRQ    the IRQ that COM3's or COM4's UART raises (its
//                                  jumper), 2 to 7; unset: 4 and 3, as on most PCs.
//                                  MORVATH.CNF lines 3 and 4 must name the same.
//   MORVATH_CONSOLE                tty or none; unset or empty: decided by the wiring.
//   MORVATH_SHELL                  the sysop's command interpreter; else $SHELL,
//                                  else /bin/sh.
//   MORVATH_SCREEN_DUMP            file for the final screen at the end; unset: none.
//   MORVATH_DRIVE_A .. _Z          host directory behind that drive letter;
//                                  C: is / unless set.
//
// and the command line (command_line.h) overrides them. A bad value in the
// environment is reported (one line each) and replaced by a sane default.
#pragma once
#include "settings/settings.h"
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvath {


// Whether a wiring text has one of the forms a line can take (or is "none").
bool knownLineForm(const std::string& wiring);
// The forms, for messages.
extern const char* const kLineForms;

// Reads the settings through env (a name -> value lookup; nullopt when unset).
// Each problem found adds one line to messages, naming the variable. Names listed
// in options hold a command-line value instead (the map gives the option's
// spelling): their problems go to optionErrors, named by the option.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
using OptionNames = std::map<std::string, std::string>;
Settings readSettings(const EnvLookup& env, std::vector<std::string>* messages,
                      const OptionNames& options = {}, std::vector<std::string>* optionErrors = nullptr);
// The setting name --line travels under (the command line alone sets it).
inline constexpr const char* kLineSetting = "--line";
// Whether the environment may give the setting of that name: the door's own
// MORVATH_* variables, and SHELL and PATH for the shell's default.
bool environmentMayGive(const std::string& name);

// The process environment; problems are written to standard error.
Settings readSettingsFromEnvironment();

// The drive whose directory holds cwd (the longest match); 'C' when none does.
char startDriveFor(const std::map<char, std::string>& drives, const std::string& cwd);

}  // namespace morvath
