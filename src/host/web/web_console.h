// morvath --web: the sysop's web console. One page shows every session's screen
// live (found as --who finds them, as they start and end); a screen clicked
// opens large and takes the session's sysop keys, as --attach does.
#pragma once
#include <string>

namespace morvath {

struct WebOptions {
    std::string address;     // [ADDRESS:]PORT as given
    bool watchOnly = false;  // no browser may take a session's keys
    std::string recordDir;   // recordings listed and replayed; empty: none
    std::string publicOrigin;  // the page's address behind a reverse proxy; empty: none
};

// Serves until SIGINT or SIGTERM; the program's exit status.
int runWebConsole(const WebOptions& options);

}  // namespace morvath
