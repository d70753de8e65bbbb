// The built door on a copy of the sample BBS with a caller on a socket: the
// sysop's screen is a tmux pane, the caller is this test on a telnet connection
// to the door's listening line, with its own screen drawn by the door's ANSI
// interpreter. A full run of the demo, and hang-ups at every kind of wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/socket_caller.h"
#include "support/test_door.h"
#include "support/tmux.h"

namespace morvath::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kAnyKey = "] To Continue\x1b[0m ";
const std::string kMore = "]edisplay\x1b[0m ";
const std::string kListening = "waiting for a caller on 127.0.0.1:";

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class CallerInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy(MORVATH_SOURCE_DIR "/examples/demo-bbs", dir.path(),
                              std::filesystem::copy_options::recursive);
        std::ifstream logon(MORVATH_SOURCE_DIR "/examples/demo-logon/DOOR.SYS", std::ios::binary);
        std::string drop((std::istreambuf_iterator<char>(logon)), std::istreambuf_iterator<char>());
        dir.write("DOOR.SYS", "COM1:" + drop.substr(drop.find('\r')));
    }

    std::string file(const std::string& name) const { return dir.path() + "/" + name; }

    // Starts the door in tmux, the caller's line a listening telnet socket, and
    // connects the caller. The pane's shell records the terminal's settings around
    // the door and its exit status; the door's pid is in door.pid.
    void start() {
        std::string env = "MORVATH_COM1=listen:127.0.0.1:0 MORVATH_COM2=none MORVATH_COM3=none MORVATH_COM4=none "
                          "MORVATH_CONSOLE=tty MORVATH_SHELL=/bin/sh MORVATH_SCREEN_DUMP=" +
                          shellQuote(file("screen.dump"));
        std::string command = "stty -a > before.stty; " + env + " sh -c 'echo $$ > door.pid; exec \"$0\"' " +
                              shellQuote(MORVATH_BINARY) +
                              " 2> stderr.txt; s=$?; stty -a > after.stty; echo \"EXIT=$s\" > exit.txt";
        tmux = std::make_unique<TmuxSession>(dir.path(), command);
        size_t at = std::string::npos;
        std::string err;
        for (auto deadline = Clock::now() + std::chrono::seconds(10); at == std::string::npos && msLeft(deadline);) {
            err = dir.read("stderr.txt");
            at = err.find(kListening);
            if (at == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(at, std::string::npos) << err << tmux->capture();
        int fd = SocketCaller::connectLoopback(std::atoi(err.c_str() + at + kListening.size()));
        ASSERT_GE(fd, 0);
        caller = std::make_unique<SocketCaller>(fd, true);
        doorPid = std::atoi(dir.read("door.pid").c_str());
        ASSERT_GT(doorPid, 0);
    }

    // The caller waits for text after mark; mark moves past it.
    void callerWaits(const std::string& text) {
        size_t at = caller->waitFor(text, mark);
        ASSERT_NE(at, std::string::npos) << "caller never got: " << text << "\n" << caller->screenText()
                                         << "pane:\n" << tmux->capture();
        mark = at;
    }
    // The caller waits for a line of text after mark, colour changes within it
    // left out (a chat line comes in bursts, each with its colour); mark moves past it.
    void callerWaitsForLine(const std::string& text) {
        const std::string want = text + "\r\n";
        for (auto deadline = Clock::now() + std::chrono::seconds(10);;) {
            std::string plain;
            size_t end = std::string::npos;
            const std::string& got = caller->received();
            for (size_t i = mark; i < got.size() && end == std::string::npos; ++i) {
                if (got[i] == '\x1b') {
                    size_t m = got.find('m', i);
                    if (m == std::string::npos) break;
                    i = m;
                    continue;
                }
                plain += got[i];
                if (plain.size() >= want.size() && plain.compare(plain.size() - want.size(), want.size(), want) == 0)
                    end = i + 1;
            }
            if (end != std::string::npos) {
                mark = end;
                return;
            }
            if (!msLeft(deadline) || !caller->pump(msLeft(deadline))) break;
        }
        FAIL() << "caller never got the line: " << text << "\n" << caller->screenText();
    }
    // Waits until the pane satisfies ok.
    bool paneWaits(const std::function<bool(const std::string&)>& ok, int timeoutMs = 10000) {
        for (auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs); msLeft(deadline);) {
            if (ok(tmux->capture())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The exit status the pane's shell recorded; -1 at the deadline.
    int waitExit(int timeoutMs = 10000) {
        for (auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs); msLeft(deadline);) {
            std::string e = dir.read("exit.txt");
            if (e.rfind("EXIT=", 0) == 0 && e.back() == '\n') return std::atoi(e.c_str() + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    // Ends the door (exit status 4) within limitMs, with "Lost Carrier!" on the
    // sysop's screen and the terminal's settings as they were.
    void expectLostCarrier(Clock::time_point since, int limitMs = 1500) {
        int status = waitExit();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        EXPECT_EQ(status, 4) << tmux->capture() << dir.read("stderr.txt");
        EXPECT_LT(ms, limitMs) << "the door took that long to end";
        RecordProperty("endedAfterMs", int(ms));
        std::string dump = dir.read("screen.dump");
        EXPECT_TRUE(contains(dump, "Lost Carrier!")) << dump;
        EXPECT_FALSE(contains(dump, "Returning to")) << dump;
        std::string before = dir.read("before.stty");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(dir.read("after.stty"), before);
    }

    TempDir dir;
    std::unique_ptr<TmuxSession> tmux;
    std::unique_ptr<SocketCaller> caller;
    size_t mark = 0;
    pid_t doorPid = -1;
};

// Row r of a screen text (rows separated by '\n').
std::string row(const std::string& screen, int r) {
    size_t start = 0;
    for (int i = 0; i < r && start != std::string::npos; ++i) {
        start = screen.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    size_t end = screen.find('\n', start);
    return screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first row at or after from that holds text; -1 when none does.
int rowWith(const std::string& screen, const std::string& text, int from = 0) {
    for (int r = from; r < TextScreen::kRows; ++r)
        if (contains(row(screen, r), text)) return r;
    return -1;
}

TEST_F(CallerInTmux, FullRunWithStatusPagesAndAChat) {
    start();
    callerWaits(kAnyKey);
    // The bulletin on both screens; the status area on the sysop's only.
    for (const std::string& s : {caller->screenText(), tmux->capture()}) {
        EXPECT_TRUE(contains(s, "The News Door of the Board")) << s;
        EXPECT_TRUE(contains(s, "╔═══")) << s;
    }
    EXPECT_FALSE(contains(caller->screenText(), "[End]=Keys"));
    caller->send("x");
    callerWaits(kMore);
    ASSERT_TRUE(paneWaits([](const std::string& s) { return contains(s, "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay"); }))
        << tmux->capture();
    const size_t atMore = mark;

    // The sysop's status pages: rows 23 and 24 change, the window above stays.
    struct Page {
        const char* key;
        std::string row23, row24;  // prefixes
    } pages[] = {
        {"End", "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat",
         "          [Home] = User Info      [CF10] = Answer Page      [↑↓] = Time"},
        {"PgDn", " Springfield, IL                 Home : 555-123-4567   Bus : 555-765-4321",
         " Pwrd : ******           Subscription : 12-31-2027       Page : 24"},
        {"Home", " 1 (38400) JOHN SMITH                                              ",
         " 12-01-2026  TO = 42    Level = 100    U = 5    D = 9      [End]=Keys"},
    };
    std::string window = tmux->capture();
    window = window.substr(0, window.find(row(window, 23)));
    for (const Page& p : pages) {
        tmux->sendKeys(p.key);
        std::string s;
        EXPECT_TRUE(paneWaits([&](const std::string& now) {
            s = now;
            return row(now, 23).rfind(p.row23, 0) == 0 && row(now, 24).rfind(p.row24, 0) == 0;
        })) << p.key << "\n" << s;
        EXPECT_EQ(s.substr(0, window.size()), window) << p.key;
    }

    // F10: the chat. The caller's next bytes are the greeting: the status pages
    // sent it nothing.
    tmux->sendKeys("F10");
    callerWaits("Hi, This is JIM ADAMS\r\n");
    EXPECT_EQ(caller->received().substr(atMore, mark - atMore), "\x1b[0;1;36m\r\n\r\nHi, This is JIM ADAMS\r\n");
    struct Said {
        bool sysop;
        std::string text;
        std::string wire;  // what the caller sends for it
    } chat[] = {
        {true, "Hello from the sysop", ""},
        {false, "Hi sysop, caller here", std::string("Hi sysop, caller here\r\0", 23)},  // telnet's CR NUL
        {true, "Anything on the board today?", ""},
        {false, "Just the news, thanks", "Just the news, thanks\r\n"},                   // and CR LF
    };
    for (const Said& line : chat) {
        if (line.sysop) {
            tmux->sendLiteral(line.text);
            tmux->sendKeys("Enter");
        } else {
            caller->send(line.wire);
        }
        callerWaitsForLine(line.text);  // the caller's own comes back as the door's echo
        EXPECT_TRUE(paneWaits([&](const std::string& s) { return contains(s, line.text); })) << tmux->capture();
    }
    // Both screens: the greeting, then the four lines in order; on the caller's
    // screen in their colours (greeting bright cyan, sysop bright green, caller bright white).
    const std::string callerScreen = caller->screenText(), sysopScreen = tmux->capture();
    for (const std::string* s : {&callerScreen, &sysopScreen}) {
        int r = rowWith(*s, "Hi, This is JIM ADAMS");
        ASSERT_GE(r, 0) << *s;
        if (s == &callerScreen) {
            EXPECT_EQ(caller->screen().at(r, 0).attr, 0x0B);
        }
        for (const Said& line : chat) {
            int next = rowWith(*s, line.text, r + 1);
            ASSERT_GT(next, r) << line.text << "\n" << *s;
            EXPECT_EQ(row(*s, next), line.text);
            if (s == &callerScreen) {
                EXPECT_EQ(caller->screen().at(next, 0).attr, line.sysop ? 0x0A : 0x0F);
            }
            r = next;
        }
    }

    // Esc ends the chat; its Enter answers the MORE prompt, the next page comes
    // and the caller goes on continuously, to the last prompt and the goodbye.
    tmux->sendKeys("Escape");
    callerWaits(kMore);
    caller->send("c");
    callerWaits(kAnyKey);
    EXPECT_TRUE(paneWaits([](const std::string& s) { return contains(s, "That is all the news for today."); }))
        << tmux->capture();
    caller->send("x");
    EXPECT_TRUE(caller->waitClosed());
    EXPECT_EQ(waitExit(), 0) << dir.read("stderr.txt");
    const std::string end = caller->screenText();
    for (const std::string& s : {end, dir.read("screen.dump")}) {
        EXPECT_TRUE(contains(s, "That is all the news for today. Thanks for calling!")) << s;
        EXPECT_TRUE(contains(s, "Returning to The Demo Board John.")) << s;
        EXPECT_TRUE(contains(s, "JIM ADAMS is using this door ILLEGALLY!!!")) << s;
        EXPECT_TRUE(contains(s, "\nReturning to The Demo Board.\n")) << s;
    }
    EXPECT_FALSE(contains(end, "[End]=Keys"));
    EXPECT_EQ(caller->telnetCommands(), 5u);  // the door's offers at the start, nothing else
    EXPECT_EQ(dir.read("after.stty"), dir.read("before.stty"));
}

// Hang-ups: the caller goes (or the BBS signals) at each kind of wait; the door
// ends at once through the carrier-loss path.
enum class Moment { FirstPrompt, NewsText, Chat };
enum class Cause { CallerHangsUp, Sigterm, Sighup };
struct HangUp {
    const char* name;
    Moment moment;
    Cause cause;
};

void PrintTo(const HangUp& h, std::ostream* os) { *os << h.name; }

class HangUps : public CallerInTmux, public ::testing::WithParamInterface<HangUp> {};

TEST_P(HangUps, EndTheDoorAtOnceWithLostCarrier) {
    const HangUp& h = GetParam();
    if (h.moment == Moment::NewsText) {  // long enough to be still sending when the caller goes
        std::string news = dir.read("MORVATH.TXT"), longer;
        for (int i = 0; i < 300; ++i) longer += news;
        dir.write("MORVATH.TXT", longer);
    }
    start();
    callerWaits(kAnyKey);
    if (h.moment == Moment::NewsText) {
        caller->send("x");
        callerWaits(kMore);
        caller->send("c");  // continuous: the rest comes without a stop
        callerWaits("*** TIME LIMITS");
        callerWaits("*** TIME LIMITS");
    }
    if (h.moment == Moment::Chat) {
        tmux->sendKeys("F10");
        callerWaits("Hi, This is JIM ADAMS\r\n");
        caller->send("got to go\r\n");
        callerWaits("go\r\n");
    }
    auto since = Clock::now();
    switch (h.cause) {
        case Cause::CallerHangsUp: caller->hangUp(); break;
        case Cause::Sigterm: kill(doorPid, SIGTERM); break;
        case Cause::Sighup: kill(doorPid, SIGHUP); break;
    }
    expectLostCarrier(since);
    if (h.cause != Cause::CallerHangsUp) {
        EXPECT_TRUE(caller->waitClosed());
    }
}

INSTANTIATE_TEST_SUITE_P(E2e, HangUps,
                         ::testing::Values(HangUp{"CallerAtFirstPrompt", Moment::FirstPrompt, Cause::CallerHangsUp},
                                           HangUp{"CallerDuringNewsText", Moment::NewsText, Cause::CallerHangsUp},
                                           HangUp{"CallerDuringChat", Moment::Chat, Cause::CallerHangsUp},
                                           HangUp{"SigtermAtSilentPrompt", Moment::FirstPrompt, Cause::Sigterm},
                                           HangUp{"SighupDuringChat", Moment::Chat, Cause::Sighup}),
                         [](const ::testing::TestParamInfo<HangUp>& i) { return std::string(i.param.name); });

// Live processes (zombies aside) of a session.
std::vector<std::string> sessionProcesses(pid_t sid) {
    std::vector<std::string> out;
    std::string ps = shellOutput("ps -o pid=,ppid=,stat=,args= -s " + std::to_string(sid));
    for (size_t at = 0; at < ps.size();) {
        size_t end = ps.find('\n', at);
        std::string line = ps.substr(at, end - at);
        at = end == std::string::npos ? ps.size() : end + 1;
        std::istringstream in(line);
        std::string pid, ppid, stat;
        in >> pid >> ppid >> stat;
        if (!stat.empty() && stat[0] != 'Z') out.push_back(line);
    }
    return out;
}

// The caller hangs up while the sysop is in the shell with a job running; the
// BBS's SIGHUP then ends the door at once, and the shell and its job with it.
TEST_F(CallerInTmux, SighupWhileTheSysopIsInTheShellLeavesNoProcessBehind) {
    start();
    callerWaits(kAnyKey);
    const pid_t sid = getsid(tmux->panePid());
    ASSERT_GT(sid, 0);
    tmux->sendKeys("F5");
    callerWaits("JIM ADAMS Has Exited To Dos, Please Wait ...");
    // In the shell: its pid, and a job in the foreground (a job-control shell
    // gives it a process group of its own).
    tmux->sendLiteral("echo $$ > " + shellQuote(file("shell.pid")) + "; sleep 300");
    tmux->sendKeys("Enter");
    std::vector<std::string> running;
    ASSERT_TRUE(paneWaits([&](const std::string&) {
        running = sessionProcesses(sid);
        return !dir.read("shell.pid").empty() &&
               std::any_of(running.begin(), running.end(), [](auto& p) { return contains(p, "sleep 300"); });
    })) << tmux->capture();
    const pid_t shellPid = std::atoi(dir.read("shell.pid").c_str());

    caller->hangUp();
    // The caller's hang-up does not take the sysop's shell away.
    EXPECT_EQ(kill(shellPid, 0), 0);
    auto since = Clock::now();
    kill(doorPid, SIGHUP);
    expectLostCarrier(since);
    // Left in the pane's session: the "sleep 600" that keeps the pane open, nothing else.
    std::vector<std::string> left;
    EXPECT_TRUE(paneWaits([&](const std::string&) {
        left = sessionProcesses(sid);
        return left.size() == 1 && contains(left[0], "sleep 600");
    }, 3000)) << ::testing::PrintToString(left);
}

// A caller who hangs up while the sysop is in the shell is noticed when the
// sysop comes back.
TEST_F(CallerInTmux, CallerGoneWhileTheSysopIsInTheShellEndsTheDoorOnReturn) {
    start();
    callerWaits(kAnyKey);
    tmux->sendKeys("F5");
    callerWaits("JIM ADAMS Has Exited To Dos, Please Wait ...");
    tmux->sendLiteral("echo $$ > " + shellQuote(file("shell.pid")));
    tmux->sendKeys("Enter");
    ASSERT_TRUE(paneWaits([&](const std::string&) { return !dir.read("shell.pid").empty(); })) << tmux->capture();
    caller->hangUp();
    auto since = Clock::now();
    tmux->sendLiteral("exit");
    tmux->sendKeys("Enter");
    expectLostCarrier(since);
}

}  // namespace
}  // namespace morvath::test
