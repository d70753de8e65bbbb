// morvath-web: the sysop's web console, started by `morvath --web` with its
// arguments. Kept apart from the door so that its server, connections and
// thread never live in a door's process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/start/command_line.h"
#include "host/web/web_console.h"

int main(int argc, char** argv) {
    using namespace morvath;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = parseCommandLine(args, [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    });
    if (cl.action == CommandAction::Error) {
        std::fprintf(stderr, "morvath: %s\nTry 'morvath --help' for the options.\n", cl.error.c_str());
        return 64;
    }
    if (cl.action != CommandAction::Web) {
        std::fprintf(stderr, "morvath-web: started by 'morvath --web [ADDRESS:]PORT'\n");
        return 64;
    }
    return runWebConsole({cl.webAddress, cl.watchOnly, cl.settings.recordDir, cl.webOrigin});
}
