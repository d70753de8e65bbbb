// The command line: actions, both value forms, bad options and values, and
// options over the environment.
#include "host/start/command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace morvath {
namespace {

using Env = std::map<std::string, std::string>;

// Lookups go to the map the test passes in, so the real environment of the test run cannot change
// a result. A name that is absent comes back as nullopt, which keeps "not set" apart from "set to
// an empty text".
CommandLine parse(const std::vector<std::string>& args, const Env& env = {}) {
    return parseCommandLine(args, [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// A request for help wins even when a valid option comes before it, and an empty command line
// means a normal run.
TEST(CommandLine, HelpAndVersion) {
    EXPECT_EQ(parse({"--help"}).action, CommandAction::Help);
    EXPECT_EQ(parse({"--version"}).action, CommandAction::Version);
    EXPECT_EQ(parse({"--line", "stdio", "--help"}).action, CommandAction::Help);
    EXPECT_EQ(versionText(), "morvath 1.0.0\n");
    EXPECT_NE(usageText().find("--dropfile"), std::string::npos);
    EXPECT_EQ(parse({}).action, CommandAction::Run);
}

TEST(CommandLine, BadCommandLinesSayWhatIsWrong) {
    // The second member is a fragment that must appear somewhere in the error, so the text around
    // it may change freely. A missing value and an empty one after '=' share one message, and bad
    // values are quoted back together with their option.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--line"}, "'--line' needs a value"},
        {{"--line="}, "'--line' needs a value"},
        {{"--help=yes"}, "takes no value"},
        {{"2"}, "unexpected argument '2'"},
        {{"--", "x"}, "unexpected argument 'x'"},
        {{"--line", "ttyS0"}, "--line ttyS0: not a line"},
        {{"--com2=fd:x"}, "--com2 fd:x: not a line"},
        {{"--console", "maybe"}, "--console maybe: expected tty or none"},
        {{"--charset", "latin1"}, "--charset latin1: expected cp437 or utf8"},
        {{"--com3-irq", "9"}, "--com3-irq 9: expected an IRQ from 2 to 7"},
        {{"--shell", "/no/such/shell"}, "--shell /no/such/shell: no such program"},
        {{"--drive", "D=/no/such/dir"}, "--drive D=/no/such/dir: not a directory"},
        {{"--drive", "/tmp"}, "--drive /tmp: expected LETTER=DIRECTORY"},
        {{"--node", "one"}, "--node one: expected a node number"},
        {{"--json"}, "--json goes with --who"},
        {{"--attach", "x1"}, "--attach x1: expected a node number or a door's pid"},
    };
    // args[0] labels a failure, so each case needs at least one argument.
    for (const auto& [args, want] : cases) {
        CommandLine c = parse(args);
        EXPECT_EQ(c.action, CommandAction::Error) << args[0];
        EXPECT_NE(c.error.find(want), std::string::npos) << c.error;
        EXPECT_EQ(c.error.find('\n'), std::string::npos) << "one line: " << c.error;
    }
    // The wrong option stands in the middle on purpose: --log before it and --no-syslog after it
    // must both take effect, so parsing may not stop at the first error.
    CommandLine c = parse({"--log=/var/log/m.log", "--bogus", "--no-syslog"});
    EXPECT_EQ(c.settings.log, "/var/log/m.log") << "a bad command line is still logged where asked";
    EXPECT_FALSE(c.settings.syslog);
}

TEST(CommandLine, ValuesInBothFormsAndOverTheEnvironment) {
    // Every value here is valid. Two of them, for COM1 and the console, are overridden below, and
    // the other two have no option against them and must survive.
    Env env{{"MORVATH_COM1", "stdio"}, {"MORVATH_COM2", "fd:4"}, {"MORVATH_CONSOLE", "tty"},
            {"MORVATH_SCREEN_DUMP", "/tmp/env.txt"}};
    // Both forms are mixed, "--name=value" and "--name value". /tmp has to exist on the host,
    // because a drive that is not a directory is an error.
    CommandLine c = parse({"--com1=telnet-fd:7", "--console", "none", "--line", "fd:9", "--dropfile=/srv/n1",
                           "--dir", "/srv/door", "--log=/var/log/m.log", "--no-syslog", "--sysop", "Jim Adams",
                           "--com4-irq=5", "--drive", "d=/tmp", "--charset=UTF-8"},
                          env);
    ASSERT_EQ(c.action, CommandAction::Run) << c.error;
    const Settings& s = c.settings;
    EXPECT_EQ(s.com[0], "telnet-fd:7");
    // The source is the name the user typed, an option or a variable, so a later message can point
    // at the right place.
    EXPECT_EQ(s.comSource[0], "--com1");
    EXPECT_EQ(s.com[1], "fd:4");  // the environment stands where no option is given
    EXPECT_EQ(s.comSource[1], "MORVATH_COM2");
    EXPECT_EQ(s.line, "fd:9");
    EXPECT_EQ(s.console, ConsoleChoice::None);
    EXPECT_EQ(s.screenDump, "/tmp/env.txt");
    EXPECT_EQ(s.dropFile, "/srv/n1");
    EXPECT_EQ(s.doorDir, "/srv/door");
    EXPECT_EQ(s.log, "/var/log/m.log");
    EXPECT_FALSE(s.syslog);
    EXPECT_EQ(s.sysopName, "Jim Adams");
    // The arrays count from 0 while the options count from 1, so --com4-irq lands at index 3.
    EXPECT_EQ(s.comIrq[3], 5);
    // The drive letter was given as a small d and is stored as a capital.
    EXPECT_EQ(s.drives.at('D'), "/tmp");
    EXPECT_TRUE(c.environmentNotes.empty());
}

TEST(CommandLine, BadEnvironmentValuesAreNotesNotErrors) {
    // The same kind of bad value that stops the program as an option gives a note here, one for
    // each variable, and the setting keeps its default.
    CommandLine c = parse({"--line", "stdio"}, {{"MORVATH_COM1", "bogus"}, {"MORVATH_CONSOLE", "x"}});
    ASSERT_EQ(c.action, CommandAction::Run);
    EXPECT_EQ(c.environmentNotes.size(), 2u);
    EXPECT_EQ(c.settings.com[0], "");
    EXPECT_TRUE(c.settings.syslog);
    EXPECT_EQ(c.settings.sysopName, "Sysop");
}

// Settings come only from their own names: a variable called "--line" (or any
// name without the MORVATH_ prefix) wires nothing.
TEST(CommandLine, TheSysopsCommands) {
    CommandLine c = parse({"--who", "--json"});
    EXPECT_EQ(c.action, CommandAction::Who);
    EXPECT_TRUE(c.json);
    c = parse({"--attach", "123456"});  // a door's pid
    EXPECT_EQ(c.action, CommandAction::Attach);
    // The value stays text, since it may be a node number or a pid.
    EXPECT_EQ(c.attachNode, "123456");
    EXPECT_EQ(parse({"--node", "12"}).settings.node, 12);
    EXPECT_EQ(parse({}, {{"MORVATH_NODE", "3"}}).settings.node, 3);
    // -1 stands for no node given by either the option or the variable.
    EXPECT_EQ(parse({}).settings.node, -1);
}

TEST(CommandLine, OnlyTheDoorsOwnVariablesAreRead) {
    // Three of the names look like settings but lack the prefix. The fourth is valid and shows
    // that the lookup itself works, so the empty results above it mean something.
    CommandLine c = parse({}, {{"--line", "stdio"}, {"COM1", "stdio"}, {"CONSOLE", "tty"}, {"MORVATH_COM2", "fd:4"}});
    ASSERT_EQ(c.action, CommandAction::Run) << c.error;
    EXPECT_EQ(c.settings.line, "");
    EXPECT_EQ(c.settings.com[0], "");
    EXPECT_EQ(c.settings.console, ConsoleChoice::Default);
    EXPECT_EQ(c.settings.com[1], "fd:4");
    // The same rule can be asked for one name without parsing a command line.
    EXPECT_TRUE(environmentMayGive("MORVATH_SHELL"));
    EXPECT_FALSE(environmentMayGive("--line"));
}

}  // namespace
}  // namespace morvath
