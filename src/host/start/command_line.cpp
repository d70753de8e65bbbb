#include "host/start/command_line.h"

#include <map>

#ifndef MORVATH_VERSION
// Used only when the build has not defined a version itself.
#define MORVATH_VERSION "1.0.0"
#endif

namespace morvath {

namespace {

// A Flag refuses "=value"; a Value must get a non-empty one, after "=" or as the next argument.
enum class Kind { Flag, Value };

struct Option {
    const char* name;  // without the leading "--"
    Kind kind;
    const char* setting;  // the environment setting it stands for, or null
};

// Options own to the command line have no setting; drives take LETTER=DIR.
constexpr Option kOptions[] = {
    {"help", Kind::Flag, nullptr},
    {"version", Kind::Flag, nullptr},
    {"who", Kind::Flag, nullptr},
    {"json", Kind::Flag, nullptr},  // with --who
    {"web", Kind::Value, nullptr},
    {"watch-only", Kind::Flag, nullptr},  // with --web
    {"web-origin", Kind::Value, nullptr},  // with --web
    {"attach", Kind::Flag, nullptr},  // with an optional node (see parseCommandLine)
    {"dropfile", Kind::Value, nullptr},
    {"dir", Kind::Value, nullptr},
    {"log", Kind::Value, nullptr},
    {"no-syslog", Kind::Flag, nullptr},
    {"sysop", Kind::Value, nullptr},
    {"drive", Kind::Value, nullptr},
    {"line", Kind::Value, kLineSetting},
    {"com1", Kind::Value, "MORVATH_COM1"},
    {"com2", Kind::Value, "MORVATH_COM2"},
    {"com3", Kind::Value, "MORVATH_COM3"},
    {"com4", Kind::Value, "MORVATH_COM4"},
    {"com3-irq", Kind::Value, "MORVATH_COM3_IRQ"},
    {"com4-irq", Kind::Value, "MORVATH_COM4_IRQ"},
    {"console", Kind::Value, "MORVATH_CONSOLE"},
    {"charset", Kind::Value, "MORVATH_CHARSET"},
    {"node", Kind::Value, "MORVATH_NODE"},
    {"shell", Kind::Value, "MORVATH_SHELL"},
    {"screen-dump", Kind::Value, "MORVATH_SCREEN_DUMP"},
    {"record", Kind::Value, "MORVATH_RECORD"},
};

// Exact match only: abbreviations such as "--drop" are not found. The pointer is into the static
// table and stays valid.
const Option* findOption(const std::string& name) {
    for (const Option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// A bad command line still says so where the sysop asked: --log and --no-syslog
// are looked for in the arguments as they stand.
CommandLine failed(const std::vector<std::string>& args, std::string why) {
    // Starts from a fresh CommandLine, so nothing parsed before the problem leaks into the result
    // except the two logging choices picked up below.
    CommandLine c;
    c.action = CommandAction::Error;
    c.error = std::move(why);
    // The scan goes over all the arguments, also those after the one that failed, and the last
    // --log wins. A closing --log with no value is passed over.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--no-syslog") c.settings.syslog = false;
        if (args[i] == "--log" && i + 1 < args.size()) c.settings.log = args[i + 1];
        if (args[i].rfind("--log=", 0) == 0) c.settings.log = args[i].substr(6);
    }
    return c;
}

}  // namespace

namespace {

// What the options said, before the settings are read with them.
struct Given {
    // Keyed by setting, so an option given twice keeps its last value.
    std::map<std::string, std::string> overlay;  // setting -> value given as an option
    OptionNames spelled;                         // setting -> "--option"
    std::string dropFile, doorDir, log, sysop, attachNode, web, webOrigin;
    bool noSyslog = false, help = false, version = false, who = false, attach = false, json = false;
    bool watchOnly = false;
};

// --attach, --attach N, --attach=N at args[i] (i moves past a number taken);
// the problem in plain words, or empty.
std::string takeAttach(const std::vector<std::string>& args, size_t& i, size_t eq, Given& g) {
    const std::string& arg = args[i];
    g.attach = true;
    // After "=" the text is taken as it is, even if empty. Without "=" the next argument is taken
    // unless it begins with "-", so "--attach --json" leaves --json to be read as an option.
    if (eq != std::string::npos)
        g.attachNode = arg.substr(eq + 1);
    else if (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0)
        g.attachNode = args[++i];
    // A bare --attach is fine, but "--attach=" is not: it goes on to the digit check and fails
    // there for being empty.
    if (eq == std::string::npos && g.attachNode.empty()) return {};
    // Ten digits are enough for the largest 32-bit pid, 2147483647. The value stays text here;
    // only its form is checked.
    bool digits = !g.attachNode.empty() && g.attachNode.size() <= 10 &&
                  g.attachNode.find_first_not_of("0123456789") == std::string::npos;
    return digits ? std::string() : "--attach " + g.attachNode + ": expected a node number or a door's pid";
}

// The option o with its value, into what was given; the problem, or empty.
std::string record(const Option& o, const std::string& value, Given& g) {
    const std::string n = o.name;
    if (n == "help") g.help = true;
    else if (n == "who") g.who = true;
    else if (n == "json") g.json = true;
    else if (n == "web") g.web = value;
    else if (n == "watch-only") g.watchOnly = true;
    else if (n == "web-origin") g.webOrigin = value;
    else if (n == "version") g.version = true;
    else if (n == "dropfile") g.dropFile = value;
    else if (n == "dir") g.doorDir = value;
    else if (n == "log") g.log = value;
    else if (n == "no-syslog") g.noSyslog = true;
    else if (n == "sysop") g.sysop = value;
    else if (n == "drive") {
        size_t sep = value.find('=');
        // Clearing bit 0x20 makes an ASCII letter upper case: 'c' (0x63) becomes 'C' (0x43). What
        // is not a letter may change too, but the range check below sorts it out.
        char letter = value.empty() ? 0 : char(value[0] & ~0x20);
        // The "=" must be the second character and something must follow it, so "C=" and "CD=/srv"
        // are both refused.
        if (sep != 1 || letter < 'A' || letter > 'Z' || value.size() < 3)
            return "--drive " + value + ": expected LETTER=DIRECTORY, as in C=/srv/bbs";
        std::string setting = std::string("MORVATH_DRIVE_") + letter;
        g.overlay[setting] = value.substr(2);
        // For "c=/srv/bbs" the setting is MORVATH_DRIVE_C with the value "/srv/bbs", and the
        // spelling kept is "--drive c=", as the sysop typed it.
        g.spelled[setting] = "--drive " + value.substr(0, 2);
    } else {
        // Reached only by options whose setting is not null. A new table entry without a setting
        // needs a branch of its own above, or a null pointer would be made into a string here.
        g.overlay[o.setting] = value;
        g.spelled[o.setting] = "--" + n;
    }
    return {};
}

// Every argument into what was given; the first problem, or empty.
std::string readArguments(const std::vector<std::string>& args, Given& g) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Single-dash forms such as "-h" end up here as well as plain words.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            // A lone "--" is accepted as the last argument; with something after it, that
            // something is what the message names.
            if (arg == "--" && i + 1 == args.size()) break;
            return "unexpected argument '" + (arg == "--" ? args[i + 1] : arg) + "' (the door takes options only)";
        }
        size_t eq = arg.find('=');
        // Only the first "=" splits. In "--drive=C=/srv" it is at 7, so the name is the 5
        // characters "drive" and the value is "C=/srv".
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // Handled before the table's rules because its value is optional, which neither Kind can
        // express.
        if (name == "attach") {
            if (std::string why = takeAttach(args, i, eq, g); !why.empty()) return why;
            continue;
        }
        const Option* o = findOption(name);
        if (!o) return "unknown option '--" + name + "'";
        std::string value;
        if (o->kind == Kind::Flag) {
            if (eq != std::string::npos) return "option '--" + name + "' takes no value";
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even if it begins with "--".
            // Moving i keeps it from being read again as an option.
            value = args[++i];
        } else {
            return "option '--" + name + "' needs a value";
        }
        // Covers both "--dir=" and an empty argument after --dir.
        if (o->kind == Kind::Value && value.empty()) return "option '--" + name + "' needs a value";
        if (std::string why = record(*o, value, g); !why.empty()) return why;
    }
    return {};
}

CommandLine withAction(CommandAction action) {
    CommandLine c;
    c.action = action;
    return c;
}

}  // namespace

// The order of the checks decides between actions: help, then version, then web, then who, then
// attach, and a run when none was asked for. A malformed argument comes before them all, so
// "--help --bogus" is an error.
CommandLine parseCommandLine(const std::vector<std::string>& args, const EnvLookup& env) {
    Given g;
    if (std::string why = readArguments(args, g); !why.empty()) return failed(args, why);
    if (g.help) return withAction(CommandAction::Help);
    if (g.version) return withAction(CommandAction::Version);
    if (g.json && !g.who) return failed(args, "--json goes with --who");
    // When both are given without --web, the message names --watch-only.
    if ((g.watchOnly || !g.webOrigin.empty()) && g.web.empty())
        return failed(args, std::string(g.watchOnly ? "--watch-only" : "--web-origin") + " goes with --web");
    if (!g.web.empty()) {
        CommandLine c = withAction(CommandAction::Web);
        c.webAddress = g.web;
        c.watchOnly = g.watchOnly;
        c.webOrigin = g.webOrigin;
        // This path returns before readSettings, so the recording directory is looked up here by
        // the same rule: the option first, then the environment.
        c.settings.recordDir = g.overlay.count("MORVATH_RECORD") ? g.overlay["MORVATH_RECORD"] : std::string();
        if (c.settings.recordDir.empty())
            if (std::optional<std::string> v = env("MORVATH_RECORD")) c.settings.recordDir = *v;
        return c;
    }
    if (g.who || g.attach) {
        CommandLine c = withAction(g.who ? CommandAction::Who : CommandAction::Attach);
        c.attachNode = g.attachNode;
        c.json = g.json;
        return c;
    }

    CommandLine c;
    std::vector<std::string> optionErrors;
    c.settings = readSettings(
        [&](const std::string& name) -> std::optional<std::string> {
            // An option hides the environment's value completely; env is not even asked.
            auto it = g.overlay.find(name);
            if (it != g.overlay.end()) return it->second;
            if (!environmentMayGive(name)) return std::nullopt;  // "--line" is the command line's alone
            return env(name);
        },
        &c.environmentNotes, g.spelled, &optionErrors);
    // A bad option value stops the start, while bad environment values are only noted in
    // environmentNotes.
    if (!optionErrors.empty()) return failed(args, optionErrors.front());
    c.settings.dropFile = g.dropFile;
    c.settings.doorDir = g.doorDir;
    c.settings.log = g.log;
    c.settings.syslog = !g.noSyslog;
    // Set only when given, so that an absent --sysop leaves the name readSettings put there.
    if (!g.sysop.empty()) c.settings.sysopName = g.sysop;
    return c;
}

std::string versionText() { return std::string("morvath ") + MORVATH_VERSION + "\n"; }

// Written by hand and not derived from kOptions, so a new or changed option has to be entered here
// too. The raw string is printed with its line breaks and spacing as they stand.
std::string usageText() {
    return R"(Usage: morvath [options]

A news door for bulletin-board systems. The BBS starts it while a caller is
online; it reads the drop file, shows the caller the bulletin and the news, and
hands the caller back.

Files:
  --dropfile PATH      the drop file (DOOR.SYS, DOOR32.SYS or DORINFOn.DEF), or the
                       directory that holds it; default: the directory on line 1
                       of MORVATH.CNF
  --dir DIR            the door's own directory (MORVATH.CNF, bulletin, news);
                       default: the directory it was started in
  --log FILE           append a line to FILE when a session starts and ends
  --no-syslog          do not send failed starts to the system log
  --sysop NAME         the sysop's name where the drop file has none (DOOR32.SYS);
                       default: Sysop
  --node N             the node the sysop knows the session by (log, --who,
                       --attach) (MORVATH_NODE); default: as the drop file states it

The caller's line (a device path, stdio, fd:N, telnet-fd:N, connect:HOST:PORT,
listen:HOST:PORT or none):
  --line WIRING        the line of the port the drop file names
  --com1 .. --com4 WIRING
                       the line of one port (MORVATH_COM1 .. MORVATH_COM4)
  --com3-irq N, --com4-irq N
                       the IRQ (2-7) of COM3's or COM4's UART
                       (MORVATH_COM3_IRQ, MORVATH_COM4_IRQ)
  --charset cp437|utf8 what the line carries: the door's CP437 bytes as they are,
                       or UTF-8 both ways (MORVATH_CHARSET); default: cp437

The sysop's side:
  --console tty|none   the sysop's screen on the controlling terminal, or none
                       (MORVATH_CONSOLE); default: tty in local mode and for a
                       listen: line, none when a caller is on a line
  --shell PROGRAM      the command interpreter for F5 (MORVATH_SHELL)
  --screen-dump FILE   write the final screen to FILE (MORVATH_SCREEN_DUMP)
  --record DIR         keep the caller's stream in DIR as an asciicast file that
                       asciinema plays (MORVATH_RECORD)
  --drive X=DIR        the host directory behind DOS drive X: (MORVATH_DRIVE_X)

The sysop of a running session, from another terminal (as the door's user):
  --who [--json]       the sessions running: node, caller, line, time left, what
                       the caller is at, since when, the door's pid
  --attach [NODE|PID]  watch a session's screen live and use its sysop keys (F8,
                       F10 chat, Home/End/PgDn, Up/Down); Ctrl-] leaves it running.
                       Several sessions on NODE (or none named): a menu
  --web [ADDRESS:]PORT every session's screen live on one web page (ADDRESS
                       127.0.0.1 unless given); prints the address to open, with
                       its token. --watch-only: no page takes the keys.
                       --web-origin URL: the page's address behind a reverse
                       proxy (https://bbs.example.org), allowed as Host and Origin
                       --record DIR: the page lists and replays its recordings

  --help               this text
  --version            the version

Options override the environment variables named in brackets. Exit status: 0
back to the BBS, 1 MORVATH.CNF unreadable, 2 drop file unreadable, 3 the
caller's line or the console could not be opened, 4 the caller hung up or the
door was stopped by a signal, 70 a fault in the door. --who: 0 listed.
--attach: 0 done, 69 no such session (or it did not answer), 74 the terminal
could not be used. --web: 0 at SIGINT or SIGTERM, 69 it cannot listen, 71 it
cannot start. Every mode: 64 a bad command line. See morvath(1).
)";
}

}  // namespace morvath
