// The door's command line: long options, "--opt=value" or "--opt value". Options
// that stand for an environment setting override it; the rest are the command
// line's own (the drop file, the door's directory, the log).
#pragma once
#include <string>
#include <vector>

#include "host/start/settings.h"

namespace morvath {

enum class CommandAction { Run, Help, Version, Error, Who, Attach, Web };

struct CommandLine {
    CommandAction action = CommandAction::Run;
    std::string error;  // for Error: one line, without the program's name
    // For Run: environment and options together; for Error: only where to log.
    Settings settings;
    std::vector<std::string> environmentNotes;  // bad environment values, replaced by defaults
    std::string attachNode;  // for Attach: the node (or a door's pid) asked for; empty: the only one, or a menu
    bool json = false;       // for Who: one JSON array
    std::string webAddress;  // for Web: [ADDRESS:]PORT
    bool watchOnly = false;  // for Web: no page takes the keys
    std::string webOrigin;   // for Web: the page's address behind a reverse proxy
};

// args without the program's name.
CommandLine parseCommandLine(const std::vector<std::string>& args, const EnvLookup& env);

// What --help prints, and --version.
std::string usageText();
std::string versionText();

}  // namespace morvath
