// The sysop's terminal: key words, colours, the screen dump, and the painter and
// keyboard on a real terminal (a pty in process, tmux for what a sysop sees).
#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "pc/bios/keyboard.h"
#include "host/services/host_clock.h"
#include "host/terminal/screen_dump.h"
#include "pc/machine/clock.h"
#include "pc/machine/machine.h"
#include "support/test_door.h"
#include "support/tmux.h"

// Both switches must stand before curses.h is read: the first turns on the wide-character
// declarations, the second keeps ncurses from defining common names such as erase and clear as
// macros, which would rewrite the same names in C++ code.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace morvath {
namespace {

// ---------------------------------------------------------------- key words

TEST(TerminalKeys, KeyCodesAndCharacters) {
    // The flag decides how value is read, as a curses key code or as a Unicode character. In word
    // the scan code is the high byte and the character the low one, so 'a' is 1Eh and 61h; 0 means
    // that no key results.
    struct Case {
        uint32_t value;
        bool keyCode;
        uint16_t word;
    };
    // Characters above 7Fh carry scan code 0 and their CP437 byte, so é gives 0082h. The value
    // 0x9B is taken as Unicode, a control there, and gives nothing, although CP437 has a letter at
    // that byte.
    const Case cases[] = {
        {uint32_t(KEY_F(1)), true, 0x3B00},  {uint32_t(KEY_F(5)), true, 0x3F00},
        {uint32_t(KEY_F(8)), true, 0x4200},  {uint32_t(KEY_F(10)), true, 0x4400},
        {uint32_t(KEY_F(11)), true, 0x8500}, {uint32_t(KEY_F(12)), true, 0x8600},
        {uint32_t(KEY_F(13)), true, 0x5400},  // Shift-F1
        {uint32_t(KEY_F(34)), true, 0x6700},  // Ctrl-F10, as xterm's terminfo has it
        {uint32_t(KEY_F(25)), true, 0x5E00},  // Ctrl-F1
        {uint32_t(KEY_F(49)), true, 0x6800},  // Alt-F1
        {uint32_t(KEY_HOME), true, 0x4700},  {uint32_t(KEY_END), true, 0x4F00},
        {uint32_t(KEY_PPAGE), true, 0x4900}, {uint32_t(KEY_NPAGE), true, 0x5100},
        {uint32_t(KEY_UP), true, 0x4800},    {uint32_t(KEY_DOWN), true, 0x5000},
        {uint32_t(KEY_LEFT), true, 0x4B00},  {uint32_t(KEY_RIGHT), true, 0x4D00},
        {uint32_t(KEY_IC), true, 0x5200},    {uint32_t(KEY_DC), true, 0x5300},
        {uint32_t(KEY_A1), true, 0x4700},    {uint32_t(KEY_C3), true, 0x5100},
        {uint32_t(KEY_BACKSPACE), true, 0x0E08}, {uint32_t(KEY_ENTER), true, 0x1C0D},
        {uint32_t(KEY_BTAB), true, 0x0F00},  {uint32_t(KEY_MOUSE), true, 0},
        {27, false, 0x011B},   {13, false, 0x1C0D},   {127, false, 0x0E08}, {8, false, 0x0E08},
        {9, false, 0x0F09},    {3, false, 0x2E03},    {0, false, 0x0300},   {'a', false, 0x1E61},
        {'A', false, 0x1E41},  {'1', false, 0x0231},  {' ', false, 0x3920}, {'~', false, 0x297E},
        {U'é', false, 0x0082}, {U'Ç', false, 0x0080}, {U'░', false, 0x00B0}, {U'═', false, 0x00CD},
        {U'ß', false, 0x00E1}, {U'\u00A0', false, 0x00FF},
        {U'☺', false, 0},  // a control code's picture is not a control code
        {U'€', false, 0},  // no CP437 glyph
        {0x9B, false, 0},  // a C1 control
    };
    for (const Case& c : cases) {
        EXPECT_EQ(biosKeyFor(c.value, c.keyCode), c.word)
            << std::hex << "value " << c.value << (c.keyCode ? " (key code)" : "");
    }
}

TEST(TerminalKeys, ExtendedKeyNames) {
    // The digit at the end of a name is xterm's modifier: 2 is Shift, 3 is Alt, 5 is Ctrl.
    // Shift-Up gives the same word as plain Up, while Alt-Up and Ctrl-Up have words of their own;
    // unknown names and modifiers give 0.
    const std::pair<std::string, uint16_t> cases[] = {
        {"kf34", 0x6700}, {"kf10", 0x4400}, {"kf1", 0x3B00},  {"kf61", 0},
        {"kUP5", 0x8D00}, {"kDN5", 0x9100}, {"kLFT5", 0x7300}, {"kRIT5", 0x7400},
        {"kHOM5", 0x7700}, {"kEND5", 0x7500}, {"kPRV5", 0x8400}, {"kNXT5", 0x7600},
        {"kUP3", 0x9800}, {"kDC3", 0xA300}, {"kUP2", 0x4800}, {"kUP", 0x4800},
        {"kUP9", 0},      {"kxIN", 0},      {"", 0},
    };
    for (const auto& [name, word] : cases) EXPECT_EQ(biosKeyForName(name), word) << name;
}

TEST(TerminalKeys, EveryHighGlyphTypesItsByte) {
    // The round trip also proves the table unambiguous: if two bytes shared one Unicode character,
    // one of them would come back as the other. Plain ASCII is answered with -1, not with its own
    // code.
    for (int b = 0x80; b <= 0xFF; ++b) EXPECT_EQ(cp437FromUnicode(cp437ToUnicode(uint8_t(b))), b) << b;
    EXPECT_EQ(cp437FromUnicode(U'A'), -1);
}

// ---------------------------------------------------------------- colours

TEST(TerminalColours, AttributeLooks) {
    // In attr the low four bits are the foreground, bits 4 to 6 the background and bit 7 is blink.
    // The three flags at the end of a look are bold, blink and reverse.
    struct Case {
        uint8_t attr;
        int colors;
        CellLook look;
    };
    // The PC and curses number red and blue the other way round, so colours are mapped, not
    // copied: 0x1E is bright 6 on 1, which becomes COLOR_YELLOW + 8 on COLOR_BLUE. With 8 colours
    // brightness turns into bold; with none the colours are -1 and 0x70 turns into reverse.
    const Case cases[] = {
        {0x07, 16, {COLOR_WHITE, COLOR_BLACK, false, false, false}},
        {0x0F, 16, {COLOR_WHITE + 8, COLOR_BLACK, false, false, false}},
        {0x1E, 16, {COLOR_YELLOW + 8, COLOR_BLUE, false, false, false}},  // yellow on blue
        {0x06, 16, {COLOR_YELLOW, COLOR_BLACK, false, false, false}},     // brown
        {0x4B, 16, {COLOR_CYAN + 8, COLOR_RED, false, false, false}},
        {0x70, 16, {COLOR_BLACK, COLOR_WHITE, false, false, false}},
        {0x8C, 16, {COLOR_RED + 8, COLOR_BLACK, false, true, false}},     // blinking light red
        {0xF5, 16, {COLOR_MAGENTA, COLOR_WHITE, false, true, false}},
        {0x0F, 8, {COLOR_WHITE, COLOR_BLACK, true, false, false}},
        {0x1E, 8, {COLOR_YELLOW, COLOR_BLUE, true, false, false}},
        {0x82, 8, {COLOR_GREEN, COLOR_BLACK, false, true, false}},
        {0x0F, 0, {-1, -1, true, false, false}},
        {0x70, 0, {-1, -1, false, false, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cellLook(c.attr, c.colors), c.look) << std::hex << int(c.attr) << " colours " << std::dec << c.colors;
    }
}

// ---------------------------------------------------------------- screen dump

TEST(ScreenDump, TextRowsBlankLineAttributeMap) {
    // Cells that are not set stay blanks with attribute 07, which the expected text and map below
    // count on, for example at row 0, column 2.
    TextScreen screen;
    screen.set(0, 0, {'H', 0x1E});
    screen.set(0, 1, {'i', 0x07});
    screen.set(0, 3, {0x01, 0x8C});   // a control byte is its picture
    screen.set(1, 79, {0xDB, 0x4F});  // last column
    screen.set(24, 0, {0x9B, 0x70});  // a C1 byte is a CP437 letter
    std::string dump = screenDumpText(screen);

    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // 25 text rows, one blank line and 25 attribute rows make 51 lines.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(dump.back(), '\n');
    EXPECT_EQ(lines[0], "Hi ☺");  // trailing blanks cut
    // Blanks are cut only after the last glyph of a row, so the 79 before the block in the last
    // column stay.
    EXPECT_EQ(lines[1], std::string(79, ' ') + "█");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[24], "¢");
    EXPECT_EQ(lines[25], "");
    // Two hex digits a cell from column 0 on: the set cells 0, 1 and 3 around the default cell 2,
    // then 07 for columns 4 to 79.
    EXPECT_EQ(lines[26], "1E0707" + std::string("8C") + [] {
        std::string s;
        for (int i = 4; i < 80; ++i) s += "07";
        return s;
    }());
    // 80 cells of two digits are 160 characters, so column 79 starts at 158; attribute rows are
    // never shortened as text rows are.
    EXPECT_EQ(lines[27].size(), 160u);
    EXPECT_EQ(lines[27].substr(158), "4F");
    EXPECT_EQ(lines[50].substr(0, 4), "7007");
}

TEST(ScreenDump, WritesTheFileWhole) {
    test::TempDir dir;
    TextScreen screen;
    screen.set(5, 5, {'x', 0x0A});
    std::string error;
    ASSERT_TRUE(writeScreenDump(screen, dir.path() + "/dump.txt", &error)) << error;
    EXPECT_EQ(dir.read("dump.txt"), screenDumpText(screen));
    // A missing directory must come back as false with the path in the error text, so that the
    // sysop can see which file failed.
    EXPECT_FALSE(writeScreenDump(screen, dir.path() + "/no/such/dir/dump.txt", &error));
    EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

// ---------------------------------------------------------------- on a pty

class PtyTerminal : public ::testing::Test {
protected:
    // The settings of the pty are saved in before ahead of Terminal::open, which changes them; the
    // tests that hand the terminal back compare against this copy.
    void SetUp() override {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
        slaveName = name;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        std::string error;
        // The terminal gets the pty by its device name, while the fixture keeps slave open to look
        // at the settings from outside.
        terminal = Terminal::open(screen, keyboard, clock, TerminalOptions{slaveName, "xterm"}, &error);
        ASSERT_TRUE(terminal) << error;
        // Throws away the start-up output, so that a test's own drain() returns only what that
        // test caused.
        drain();
    }
    void TearDown() override {
        // The terminal goes first, while both ends of the pty are open: once master is closed,
        // writes to the other end fail, and nothing could be handed back.
        terminal.reset();
        ::close(master);
        ::close(slave);
    }
    // What the painter sent, as far as it has arrived.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (;;) {
            // A zero timeout makes this a snapshot: it never waits for output, and it ends at the
            // first moment with nothing to read.
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    // The caller presses a key: its bytes arrive, and the machine looks.
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        // Waiting on the terminal's own descriptor makes sure the bytes have crossed the pty
        // before service() looks; otherwise it could find nothing and the test would fail by
        // chance.
        pollfd p{terminal->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);  // the pty hands the bytes over
        terminal->service(true);
    }
    std::vector<uint16_t> keys() {
        std::vector<uint16_t> out;
        // Function 00h is the BIOS read that waits for a key, so it is called only while the
        // buffer holds one. The words come out oldest first and the buffer is left empty.
        while (!keyboard.empty()) {
            Regs r;
            r.setAh(0x00);
            keyboard.service(r);
            out.push_back(r.ax);
        }
        return out;
    }

    // The order of these members matters: machine is built on clock and keyboard on machine, and
    // terminal, which uses screen, keyboard and clock, stands last so that it is destroyed before
    // them.
    FakeClock clock;
    Machine machine{clock};
    TextScreen screen;
    BiosKeyboard keyboard{machine};
    int master = -1, slave = -1;
    std::string slaveName;
    termios before{};
    std::unique_ptr<Terminal> terminal;
};

TEST_F(PtyTerminal, TerminalKeysBecomeBiosWords) {
    // Several keys appear in two spellings, such as Home as \033OH and \033[1~, because terminals
    // differ in what they send; both must give one word.
    const std::pair<std::string, uint16_t> cases[] = {
        {"\033OP", 0x3B00},     {"\033[15~", 0x3F00},  {"\033[19~", 0x4200}, {"\033[21~", 0x4400},
        {"\033[21;5~", 0x6700}, {"\033OH", 0x4700},    {"\033[1~", 0x4700},  {"\033OF", 0x4F00},
        {"\033[5~", 0x4900},    {"\033[6~", 0x5100},   {"\033OA", 0x4800},   {"\033[B", 0x5000},
        {"\033[2~", 0x5200},    {"\033[3~", 0x5300},   {"\r", 0x1C0D},       {"\x7f", 0x0E08},
        {"\x08", 0x0E08},       {"q", 0x1071},         {"\x03", 0x2E03},     {"é", 0x0082},
        {"▓", 0x00B2},
    };
    for (const auto& [bytes, word] : cases) {
        type(bytes);
        // Comparing with a vector of exactly one word also catches a sequence that falls apart
        // into Esc and letters. The message drops the first byte to keep Esc out of the output, so
        // single-byte keys print as nothing.
        EXPECT_EQ(keys(), std::vector<uint16_t>{word}) << bytes.substr(1);
    }
    type("\033");  // a lone Esc, once the short escape delay has passed
    EXPECT_EQ(keys(), std::vector<uint16_t>{0x011B});
}

TEST_F(PtyTerminal, KeysWaitInTheTerminalWhileTheBufferIsFull) {
    // Fills the buffer to the last place, so that taking even one more key would have to lose
    // something.
    for (size_t i = 0; i < BiosKeyboard::kCapacity; ++i) keyboard.push(keyWordForChar('x'));
    std::vector<WaitFd> fds;
    terminal->pollFds(fds);
    EXPECT_TRUE(fds.empty());  // nothing to wait for: the keys could not be taken
    ASSERT_EQ(write(master, "ab", 2), 2);
    pollfd p{terminal->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    terminal->service(true);
    // The size alone shows that nothing was added; the two bytes are still waiting in the pty.
    EXPECT_EQ(keyboard.size(), BiosKeyboard::kCapacity);
    // Emptying the buffer is what makes pollFds() list the descriptor again and lets the next
    // service() take both keys.
    std::vector<uint16_t> first = keys();
    terminal->pollFds(fds);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0].fd, terminal->fd());
    terminal->service(true);
    EXPECT_EQ(keys(), (std::vector<uint16_t>{0x1E61, 0x3062}));  // none lost
}

TEST_F(PtyTerminal, PaintsOnlyWhatChangedAndAtMostEveryFewMillisecondsInABurst) {
    // The paints are counted from here because opening the terminal may have painted already.
    uint64_t paints = terminal->paintCount();
    terminal->service(false);
    terminal->service(true);
    EXPECT_EQ(terminal->paintCount(), paints);  // nothing changed: nothing painted

    // Moves the clock well past the last paint, so the change to A is due at once even though
    // service(false) says the machine is busy. B then follows at the same moment and has to wait
    // for the interval.
    clock.advanceMs(100);
    screen.set(0, 0, {'A', 0x07});
    terminal->service(false);
    EXPECT_EQ(terminal->paintCount(), paints + 1);
    screen.set(0, 1, {'B', 0x07});
    terminal->service(false);  // within the interval of a burst
    EXPECT_EQ(terminal->paintCount(), paints + 1);
    clock.advanceMs(Terminal::kPaintIntervalMs);
    terminal->service(false);
    EXPECT_EQ(terminal->paintCount(), paints + 2);
    screen.set(0, 2, {'C', 0x07});
    terminal->service(true);  // idle: at once
    EXPECT_EQ(terminal->paintCount(), paints + 3);
}

TEST_F(PtyTerminal, ControlBytesInCellsReachTheTerminalOnlyAsGlyphs) {
    // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
    // the 3 and 1 of "31m" would become part of it.
    std::string hostile = "\x1b[2J\x1b]0;title\x07\x9b" "31m\x0d\x0a\x08\x0c\x0e\x0f";
    for (size_t i = 0; i < hostile.size(); ++i) screen.set(3, int(i), {uint8_t(hostile[i]), 0x07});
    terminal->paintNow();
    std::string out = drain();
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find("title\x07"), std::string::npos);
    EXPECT_EQ(out.find("\x0e"), std::string::npos);  // no shift-out into line drawing
    // One search for the whole run also proves that the cells went out side by side, with each
    // control byte replaced by its CP437 picture: 1Bh as ←, 07h as •, 9Bh as ¢.
    EXPECT_NE(out.find("←[2J←]0;title•¢31m♪◙◘♀♫☼"), std::string::npos);
}

TEST_F(PtyTerminal, SuspendResumeAndFinishHandTheTerminalBack) {
    termios raw{};
    // Terminal settings belong to the pty and not to one descriptor, so reading them through slave
    // shows what the terminal set through its own.
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);

    terminal->suspend();
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    // While suspended only line editing and echo are compared; the full flag words are compared
    // after finish().
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    std::vector<WaitFd> fds;
    terminal->pollFds(fds);
    EXPECT_TRUE(fds.empty());  // the shell's keys are the shell's
    // Clears the output of suspend(), so that the switch to the alternate screen found below can
    // only come from resume().
    drain();

    terminal->resume();
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_NE(drain().find("\x1b[?1049h"), std::string::npos);  // back on its own screen

    // The second call must do no harm, since finish() can be reached more than once on the way
    // out.
    terminal->finish();
    terminal->finish();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    terminal->service(true);  // finished: nothing more happens
    // fds has been empty since the check during the suspend, so an entry here could only come from
    // this call.
    terminal->pollFds(fds);
    EXPECT_TRUE(fds.empty());
}

TEST_F(PtyTerminal, ALastMessageCanStayInViewAfterTheEnd) {
    const std::string message = "Could not start \x01";
    for (size_t i = 0; i < message.size(); ++i) screen.set(2, int(i), {uint8_t(message[i]), 0x0C});
    // Has to be called before finish(), which is where the text is printed; the drain() between
    // them leaves only the output of finish() to look at.
    terminal->leaveTextInView();
    drain();
    terminal->finish();
    std::string out = drain();
    // This sequence leaves the alternate screen. Text written before it would vanish with that
    // screen, so the rows must come after its last occurrence.
    size_t restored = out.rfind("\x1b[?1049l");
    ASSERT_NE(restored, std::string::npos) << out;
    // Rows 0 to 2 on the restored screen, after the painter's last word.
    const std::string rows = "\r\n\r\nCould not start ☺\r\n";
    // Proves that the rows lie wholly behind the restore sequence, and keeps the unsigned
    // subtraction below from wrapping when the output is short.
    ASSERT_GT(out.size(), restored + rows.size());
    EXPECT_EQ(out.substr(out.size() - rows.size()), rows) << out;
}

// Opens its own pty because the fixture always runs as plain xterm, and the bright colours need a
// terminal type with at least 16.
TEST(TerminalColoursOnAPty, SixteenColoursAsBrightColoursAndBlink) {
    FakeClock clock;
    Machine machine{clock};
    TextScreen screen;
    BiosKeyboard keyboard{machine};
    int master, slave;
    char name[256];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    std::string error;
    auto terminal = Terminal::open(screen, keyboard, clock, {name, "xterm-256color"}, &error);
    ASSERT_TRUE(terminal) << error;
    std::string out;
    // Adds to out instead of returning a new string as the fixture's drain() does, hence the
    // clear() after the start-up output.
    auto drain = [&] {
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) == 1) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
    };
    drain();
    out.clear();
    screen.set(2, 2, {'Y', 0x1E});  // yellow on blue
    screen.set(2, 3, {'r', 0x84});  // blinking red
    terminal->paintNow();
    drain();
    // In 0x1E the foreground is bright yellow, sent as 90 + 3 = 93, and the background is blue,
    // sent as 40 + 4 = 44. In 0x84 bit 7 is the blink, sent as 5, and PC colour 4 is red, sent as
    // 31.
    EXPECT_NE(out.find("\x1b[93m\x1b[44mY"), std::string::npos) << out;
    // Blink comes with the attribute reset that xterm's sgr string begins with.
    EXPECT_TRUE(std::regex_search(out, std::regex("\x1b\\[(0;)?5m\x1b\\[31m\x1b\\[40mr"))) << out;
    terminal.reset();
    ::close(master);
    ::close(slave);
}

TEST(TerminalOpen, RefusesWhatIsNoTerminal) {
    FakeClock clock;
    Machine machine{clock};
    TextScreen screen;
    BiosKeyboard keyboard{machine};
    std::string error;
    // /dev/null can be opened, so this case reaches the check for a terminal; the path after it
    // fails at the opening itself.
    EXPECT_FALSE(Terminal::open(screen, keyboard, clock, {"/dev/null", "xterm"}, &error));
    EXPECT_NE(error.find("not a terminal"), std::string::npos) << error;
    EXPECT_FALSE(Terminal::open(screen, keyboard, clock, {"/nonexistent/tty", "xterm"}, &error));
    int master, slave;
    char name[256];
    // A real pty, so that the unknown terminal type is the one thing left to refuse.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    EXPECT_FALSE(Terminal::open(screen, keyboard, clock, {name, "no-such-terminal-type"}, &error));
    EXPECT_NE(error.find("no-such-terminal-type"), std::string::npos) << error;
    ::close(master);
    ::close(slave);
}

// ---------------------------------------------------------------- in tmux

// In the child mode (run by the test below inside tmux) this paints a known
// screen on the controlling terminal and shows every key word it receives, until q.
TEST(TerminalInTmux, Child) {
    // The variable does two jobs: being set it selects the child mode, and its value is the path
    // of the file that receives the key words.
    const char* mode = std::getenv("MORVATH_TERMINAL_CHILD");
    if (!mode) GTEST_SKIP() << "runs inside tmux only";
    // The real clock, unlike the other tests here: the child waits for keys that a person's
    // terminal would send in real time.
    HostClock clock;
    Machine machine{clock};
    TextScreen screen;
    BiosKeyboard keyboard{machine};
    // The loop below reads keys through machine.intr(0x16) and not by calling keyboard.service()
    // as the fixture does, so the keyboard has to be installed first.
    keyboard.install();
    // 64 bytes a row in rows 0 to 3: 41h is 65, so 'A' stands in row 1, column 1. The parent test
    // compares these rows glyph by glyph.
    for (int b = 0; b < 256; ++b) screen.set(b / 64, b % 64, {uint8_t(b), 0x07});
    for (int a = 0; a < 16; ++a) screen.set(5, a, {'#', uint8_t(a)});
    // Stopping at 7 keeps the shifted value below 80h, so these background samples do not blink.
    for (int a = 0; a < 8; ++a) screen.set(6, a, {' ', uint8_t(a << 4)});
    screen.set(6, 10, {'!', 0x8C});
    for (int c = 0; c < 80; ++c) screen.set(24, c, {'=', 0x70});
    screen.setCursor(10, 5);
    std::string error;
    auto terminal = Terminal::open(screen, keyboard, clock, {}, &error);
    ASSERT_TRUE(terminal) << error;
    // The loop spends its time inside machine.intr(), so the terminal is attached to the machine
    // to be painted and read during that wait.
    machine.addDevice(terminal.get());
    // Both parent tests wait for this word before they look at the screen or send keys, and one of
    // them expects it in row 8.
    std::string shown = "READY";
    for (int i = 0; i < 5; ++i) screen.set(8, i, {uint8_t(shown[i]), 0x07});
    std::string words;
    for (;;) {
        Regs r;
        r.setAh(0x00);
        machine.intr(0x16, r);  // waits, idling, for the next key
        if (r.ax == keyWordForChar('q')) break;
        // Four hex digits, a space and the ending null take 6 of the 8 bytes.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X ", r.ax);
        words += hex;
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the test report appears, which is the parent's signal to read it.
    std::ofstream(mode) << words << "\n";
    terminal->finish();
}

std::string selfPath() {
    char buf[4096];
    // readlink() adds no ending null, so the string is built from the returned length; a failure
    // gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
// This test program as a shell command starts it (through the build's emulator
// when it is cross-built).
std::string selfCommand() {
    // The emulator stands unquoted so that the shell can split it into a command and its
    // arguments, while the path is quoted to stay one word. An empty emulator adds no space
    // either.
    return std::string(MORVATH_EMULATOR) + (MORVATH_EMULATOR[0] ? " " : "") + test::shellQuote(selfPath());
}

TEST(TerminalInTmux, PaintsGlyphsAndColoursAndTakesKeys) {
    // With the variable set this process is itself the child, and must not start a tmux of its
    // own.
    if (std::getenv("MORVATH_TERMINAL_CHILD")) GTEST_SKIP();
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    test::TempDir dir;
    std::string marker = dir.path() + "/finished";  // the key words the child received
    // The filter limits the child to one test, which the wait for "1 test." below depends on.
    std::string command = "MORVATH_TERMINAL_CHILD=" + test::shellQuote(marker) + " " + selfCommand() +
                          " --gtest_filter=TerminalInTmux.Child";
    test::TmuxSession tmux(dir.path(), command);
    ASSERT_TRUE(tmux.waitFor("READY")) << tmux.capture();
    std::string screen = tmux.capture();
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    // The rows are indexed up to 24 below, so a shorter capture has to stop the test here.
    ASSERT_GE(rows.size(), 25u) << screen;
    // Byte 0 is drawn as a blank, like the PC; 01h-1Fh and 7Fh as their pictures.
    EXPECT_EQ(rows[0], " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#$%&'()*+,-./0123456789:;<=>?");
    EXPECT_EQ(rows[1], "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~⌂");
    EXPECT_EQ(rows[2], "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐");
    // The last glyph, byte FFh, is a no-break space at the end of the row, where a capture may or
    // may not keep it. The comparison stops before it, and takes the whole row if it is absent.
    EXPECT_EQ(rows[3].substr(0, rows[3].find("\u00A0")), "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■");
    EXPECT_EQ(rows[24], std::string(80, '='));

    // The order matches the expected words below, with C-F10 as 6700 in fifth place.
    tmux.sendKeys("F1 F5 F8 F10 C-F10 Home End PPage NPage Up Down Left Right IC DC Escape BSpace Enter");
    tmux.sendLiteral("aZ1é░");
    tmux.sendKeys("q");
    // The child's test report shows once the terminal is handed back.
    ASSERT_TRUE(tmux.waitFor("[  PASSED  ] 1 test.")) << tmux.capture();
    // The space before the line end comes from the child's format, which puts one after every
    // word. The q is missing because it ends the loop before it is recorded.
    EXPECT_EQ(dir.read("finished"),
              "3B00 3F00 4200 4400 6700 4700 4F00 4900 5100 4800 5000 4B00 4D00 5200 5300 011B 0E08 "
              "1C0D 1E61 2C5A 0231 0082 00B0 \n");
}

// A terminal smaller than the screen shows its bottom: the status area (the
// last rows) stays whole, the door window gives up its oldest rows, and the size
// notice sits on the first row shown, never over the status area.
TEST(TerminalInTmux, SmallTerminalShowsWhatFitsAndSaysSo) {
    if (std::getenv("MORVATH_TERMINAL_CHILD")) GTEST_SKIP();
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    // The first size is one row short at full width; the second is short both ways, so the last
    // row must also be cut to 60 columns.
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{60, 20}}) {
        test::TempDir dir;
        std::string command = "MORVATH_TERMINAL_CHILD=" + test::shellQuote(dir.path() + "/finished") + " " +
                              selfCommand() + " --gtest_filter=TerminalInTmux.Child";
        test::TmuxSession tmux(dir.path(), command, cols, rows);
        std::string note = "screen 80x25, terminal " + std::to_string(cols) + "x" + std::to_string(rows);
        // The notice and READY are waited for separately, since either may reach the terminal
        // first.
        ASSERT_TRUE(tmux.waitFor(note)) << tmux.capture();
        ASSERT_TRUE(tmux.waitFor("READY")) << tmux.capture();
        std::string bottom;
        for (int c = 0; c < cols; ++c) bottom += "=";
        EXPECT_EQ(tmux.row(rows - 1), bottom) << "the last row whole at " << note << "\n" << tmux.capture();
        EXPECT_NE(tmux.row(0).find(note), std::string::npos) << tmux.capture();
        // The top 25 - rows screen rows are hidden, so screen row 8 shows at 8 - 1 = 7 with 24
        // rows and at 8 - 5 = 3 with 20.
        EXPECT_NE(tmux.row(8 - (25 - rows)).find("READY"), std::string::npos) << tmux.capture();
        tmux.sendKeys("q");
        // The child must have ended well before the session and its directory go away at the end
        // of this round.
        ASSERT_TRUE(tmux.waitFor("[  PASSED  ] 1 test.")) << tmux.capture();
    }
}

}  // namespace
}  // namespace morvath
