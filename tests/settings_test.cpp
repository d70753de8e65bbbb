// Machine settings from the environment: values, defaults, bad values, and the
// console the wiring asks for.
#include "host/start/settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "host/pc/host_pc.h"

#include "support/test_door.h"

namespace morvath {
namespace {

using Env = std::map<std::string, std::string>;

// Feeds readSettings a lookup over a map, so results don't hang on the variables of the machine
// running the tests. An absent name gives nullopt while a name set to "" gives an empty string, so
// the two stay distinct. Without a messages argument they are collected in a local vector and
// dropped.
Settings read(const Env& env, std::vector<std::string>* messages = nullptr) {
    std::vector<std::string> local;
    return readSettings(
        [&](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        messages ? messages : &local);
}

TEST(Settings, DefaultsWithAnEmptyEnvironment) {
    std::vector<std::string> messages;
    Settings s = read({}, &messages);
    EXPECT_TRUE(messages.empty());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.com[i], "") << "no port is wired by default";
    EXPECT_EQ(s.line, "");
    EXPECT_EQ(s.console, ConsoleChoice::Default);
    EXPECT_EQ(s.shell, "/bin/sh");
    EXPECT_EQ(s.screenDump, "");
    // Drive C exists without being asked for and stands for the host's root directory.
    EXPECT_EQ(s.drives, (std::map<char, std::string>{{'C', "/"}}));
}

// One value for MORVATH_COM2, the line it must yield, and whether a complaint is due.
struct LineCase {
    std::string value;
    std::string line;  // what COM2 gets
    bool message;
};

TEST(Settings, LineOfAPort) {
    // Accepted forms are kept word for word, even with the host left empty as in "listen::2323".
    // "none" in either case behaves like an empty value: no line and no message. A rejected value
    // also ends as "", so the message is what sets a typo apart from a deliberate "none".
    const LineCase cases[] = {
        {"", "", false},
        {"/dev/ttyS1", "/dev/ttyS1", false},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false},
        {"stdio", "stdio", false},
        {"fd:5", "fd:5", false},
        {"telnet-fd:7", "telnet-fd:7", false},
        {"connect:127.0.0.1:2323", "connect:127.0.0.1:2323", false},
        {"connect:[::1]:23", "connect:[::1]:23", false},
        {"listen:0.0.0.0:2323", "listen:0.0.0.0:2323", false},
        {"listen::2323", "listen::2323", false},
        {"none", "", false},
        {"NONE", "", false},
        // Typos leave the port without a line rather than on a device nobody named.
        {"fd:x", "", true},
        {"telnet-fd:", "", true},
        {"connect:host", "", true},
        {"listen:0.0.0.0:99999", "", true},
        {"ttyS1", "", true},
        {"stdin", "", true},
    };
    for (const LineCase& c : cases) {
        std::vector<std::string> messages;
        // The com array counts from zero, so COM2 is com[1].
        Settings s = read({{"MORVATH_COM2", c.value}}, &messages);
        EXPECT_EQ(s.com[1], c.line) << c.value;
        EXPECT_EQ(!messages.empty(), c.message) << c.value;
        if (c.message) {
            EXPECT_NE(messages[0].find("MORVATH_COM2"), std::string::npos) << messages[0];
        }
        EXPECT_EQ(s.com[0], "") << c.value;  // the other ports stay unwired
    }
}

TEST(Settings, ConsoleChoice) {
    // "tty" is matched without regard to case. An unknown word such as "yes" falls back to Default
    // and leaves one message, while an empty value gives Default silently.
    const std::pair<std::string, ConsoleChoice> cases[] = {
        {"tty", ConsoleChoice::Tty},       {"TTY", ConsoleChoice::Tty},
        {"none", ConsoleChoice::None},     {"", ConsoleChoice::Default},
        {"yes", ConsoleChoice::Default},
    };
    for (const auto& [value, want] : cases) {
        std::vector<std::string> messages;
        EXPECT_EQ(read({{"MORVATH_CONSOLE", value}}, &messages).console, want) << value;
        EXPECT_EQ(messages.size(), value == "yes" ? 1u : 0u) << value;
    }
}

TEST(Settings, Shell) {
    struct Case {
        Env env;
        std::string shell;
        size_t messages;
    };
    // MORVATH_SHELL is tried first, then SHELL, then /bin/sh. A bare name is looked up along PATH:
    // "true" isn't in /nonexistent, so /bin/true is found. An unusable MORVATH_SHELL costs a
    // message, but an unusable SHELL is passed over in silence. The host running the tests must
    // have /bin/bash and /bin/true.
    const Case cases[] = {
        {{}, "/bin/sh", 0},
        {{{"SHELL", "/bin/bash"}}, "/bin/bash", 0},
        {{{"MORVATH_SHELL", "/bin/true"}, {"SHELL", "/bin/bash"}}, "/bin/true", 0},
        {{{"MORVATH_SHELL", "true"}, {"PATH", "/nonexistent:/bin"}}, "/bin/true", 0},
        {{{"MORVATH_SHELL", "/nonexistent/shell"}, {"SHELL", "/bin/bash"}}, "/bin/bash", 1},
        {{{"MORVATH_SHELL", "/tmp"}}, "/bin/sh", 1},  // a directory is no shell
        {{{"SHELL", "/nonexistent/shell"}}, "/bin/sh", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        Settings s = read(c.env, &messages);
        // The first case has an empty map, whose begin() must not be dereferenced, hence the check
        // in the label.
        EXPECT_EQ(s.shell, c.shell) << (c.env.empty() ? "" : c.env.begin()->second);
        EXPECT_EQ(messages.size(), c.messages) << s.shell;
    }
}

TEST(Settings, DrivesAndScreenDump) {
    test::TempDir dir;
    // This creates both the directory sub, used for drive D, and the plain file sub/x, which drive
    // F must refuse.
    dir.write("sub/x", "");
    std::vector<std::string> messages;
    Settings s = read({{"MORVATH_DRIVE_C", dir.path() + "/"},
                       {"MORVATH_DRIVE_D", dir.path() + "/sub/../sub"},
                       {"MORVATH_DRIVE_E", dir.path() + "/missing"},
                       {"MORVATH_DRIVE_F", dir.path() + "/sub/x"},
                       {"MORVATH_SCREEN_DUMP", "/tmp/screen.txt"}},
                      &messages);
    // Paths come out normalised: C loses its trailing slash and "/sub/../sub" shrinks to "/sub". E
    // and F get no entry at all.
    EXPECT_EQ(s.drives, (std::map<char, std::string>{{'C', dir.path()}, {'D', dir.path() + "/sub"}}));
    // Stops the test here if the count is off, since the next lines index both messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("MORVATH_DRIVE_E"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("MORVATH_DRIVE_F"), std::string::npos) << messages[1];
    EXPECT_EQ(s.screenDump, "/tmp/screen.txt");

    messages.clear();
    // Unlike E and F above, a bad C isn't left out: it goes back to "/", with one message.
    EXPECT_EQ(read({{"MORVATH_DRIVE_C", "/nonexistent"}}, &messages).drives.at('C'), "/");
    EXPECT_EQ(messages.size(), 1u);
}

TEST(Settings, StartDriveHoldsTheCurrentDirectory) {
    // The deepest drive root that holds the directory wins: "/srv/bbs/doors/news" lies under C, D
    // and E, and E is chosen. Roots match by whole path components, so "/srv/bbsx" belongs to C
    // and not to D.
    const std::map<char, std::string> drives{{'C', "/"}, {'D', "/srv/bbs"}, {'E', "/srv/bbs/doors"}};
    const std::pair<std::string, char> cases[] = {
        {"/home/sysop", 'C'},          {"/srv/bbs", 'D'},     {"/srv/bbs/files", 'D'},
        {"/srv/bbs/doors/news", 'E'},  {"/srv/bbsx", 'C'},    {"/", 'C'},
    };
    for (const auto& [cwd, want] : cases) EXPECT_EQ(startDriveFor(drives, cwd), want) << cwd;
    // The answer is C even though this map has no drive C.
    EXPECT_EQ(startDriveFor({{'D', "/srv"}}, "/home"), 'C');  // on no drive at all
}

// The host PC as main builds it, headless and without lines.
TEST(HostPc, HeadlessPcWithTheSettingsDrivesAndAStopSignalAsHangup) {
    test::TempDir dir;
    Settings s = read({{"MORVATH_CONSOLE", "none"},
                       {"MORVATH_DRIVE_D", dir.path()},
                       {"MORVATH_COM1", "none"},
                       {"MORVATH_COM2", "none"},
                       {"MORVATH_COM3", "none"},
                       {"MORVATH_COM4", "none"}});
    HostPc host(s, 4);
    EXPECT_FALSE(host.openConsole(false, false, -1, nullptr));
    EXPECT_FALSE(host.console().painted());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(host.pc().dos.changeDirectory("D:\\"));
    // Drive numbers start at 0 for A, so 3 is D. The relative name then resolves against the D:
    // root set by changeDirectory.
    host.pc().dos.selectDrive(3);
    EXPECT_EQ(host.pc().dos.hostPath("X.TXT").value_or(""), dir.path() + "/X.TXT");

    // The hangup flag belongs to the process, not to this host object, so one left from earlier
    // would spoil the next check.
    clearHostHangup();
    host.pc().machine.serviceDevices(false);
    EXPECT_FALSE(host.pc().machine.hangupRequested());
    // raise returns only after the handler has run, so the flag can be tested at once. With no
    // handler in place SIGTERM would end the test program.
    std::raise(SIGTERM);  // the BBS stops the door: no death, a hangup for the door to see
    EXPECT_TRUE(hostHangupRequested());
    // serviceDevices carries the host's flag over to the machine, and takeHangupRequest then
    // consumes it. Another round of service must not bring the same hangup back.
    host.pc().machine.serviceDevices(false);
    EXPECT_TRUE(host.pc().machine.takeHangupRequest());
    host.pc().machine.serviceDevices(false);
    EXPECT_FALSE(host.pc().machine.hangupRequested());  // handed over once
    // The default action of SIGPIPE ends the process, so getting past this line is the check.
    std::raise(SIGPIPE);  // ignored
    clearHostHangup();
}

}  // namespace
}  // namespace morvath
