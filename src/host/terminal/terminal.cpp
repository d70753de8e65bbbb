/*
 * Shows the PC's text screen on a terminal through wide-character ncurses and feeds the terminal's
 * keys to the BIOS keyboard buffer. open() prepares the line, the colours and the first picture;
 * from then on service() reads keys and paints when the screen's version has moved on. The state
 * lives in Impl, whose active flag gates reading and painting: suspend() and a hang-up clear it,
 * and resume() sets it again unless the terminal is gone or finished. finish() paints a last time
 * and gives the terminal back. Key and colour translation are plain functions that touch no
 * terminal.
 */
#include "host/terminal/terminal.h"

#include "host/start/terminal_rescue.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

// Last, and without its macros: they would rename TextScreen::clear and friends.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace morvath {

// ---------------------------------------------------------------- key words

namespace {

// Function keys as xterm's terminfo numbers them: F1-F12, then the same twelve
// with Shift (13-24), Ctrl (25-36), Ctrl-Shift (37-48) and Alt (49-60).
uint16_t functionKeyWord(int n) {
    // Anything outside 1..60 would index past the five entries of the tables below.
    if (n < 1 || n > 60) return 0;
    int group = (n - 1) / 12;  // 0 plain, 1 shift, 2 ctrl, 3 ctrl-shift, 4 alt
    int k = (n - 1) % 12;      // 0..11 for F1..F12
    // Ctrl-Shift shares Ctrl's values, so the two cannot be told apart afterwards.
    static const uint8_t tens[] = {0x3B, 0x54, 0x5E, 0x5E, 0x68};    // F1 of each group
    static const uint8_t f11[] = {0x85, 0x87, 0x89, 0x89, 0x8B};     // F11 of each group
    // F11 and F12 do not follow on from F10's code, hence the second table. 34 gives group 2, k 9
    // and 0x5E + 9 = 0x67 (Ctrl-F10); 12 gives group 0, k 11 and 0x85 + 1 = 0x86.
    uint8_t scanCode = k < 10 ? uint8_t(tens[group] + k) : uint8_t(f11[group] + (k - 10));
    return keyWord(scanCode, 0);
}

// The numbers are scan codes, which biosKeyForName pairs with character 0. Shift has no column
// because it yields the plain word.
struct NamedKey {
    const char* stem;  // ncurses extended-name stem
    uint8_t plain, ctrl, alt;
};
// Ctrl and Alt words of the grey keys, as an enhanced keyboard's BIOS gives them.
constexpr NamedKey kNamedKeys[] = {
    {"kUP", scan::kUp, 0x8D, 0x98},     {"kDN", scan::kDown, 0x91, 0xA0},
    {"kLFT", scan::kLeft, 0x73, 0x9B},  {"kRIT", scan::kRight, 0x74, 0x9D},
    {"kHOM", scan::kHome, 0x77, 0x97},  {"kEND", scan::kEnd, 0x75, 0x9F},
    {"kPRV", scan::kPgUp, 0x84, 0x99},  {"kNXT", scan::kPgDn, 0x76, 0xA1},
    {"kIC", scan::kIns, 0x92, 0xA2},    {"kDC", scan::kDel, 0x93, 0xA3},
};

}  // namespace

// Key codes and characters share one number range, so isKeyCode must say which is meant. A result
// of 0 makes readKeys try the key's name if it was a key code, and otherwise drop it.
uint16_t biosKeyFor(uint32_t value, bool isKeyCode) {
    if (isKeyCode) {
        int k = int(value);
        if (k >= KEY_F(1) && k <= KEY_F(60)) return functionKeyWord(k - KEY_F0);
        switch (k) {
            // Shifted cursor keys give the plain word, as they do in biosKeyForName.
            case KEY_UP: case KEY_SR: return keyWord(scan::kUp, 0);
            case KEY_DOWN: case KEY_SF: return keyWord(scan::kDown, 0);
            case KEY_LEFT: case KEY_SLEFT: return keyWord(scan::kLeft, 0);
            case KEY_RIGHT: case KEY_SRIGHT: return keyWord(scan::kRight, 0);
            case KEY_HOME: case KEY_SHOME: case KEY_A1: return keyWord(scan::kHome, 0);
            case KEY_END: case KEY_SEND: case KEY_C1: return keyWord(scan::kEnd, 0);
            case KEY_PPAGE: case KEY_SPREVIOUS: case KEY_A3: return keyWord(scan::kPgUp, 0);
            case KEY_NPAGE: case KEY_SNEXT: case KEY_C3: return keyWord(scan::kPgDn, 0);
            case KEY_B2: return keyWord(0x4C, 0);
            case KEY_IC: case KEY_SIC: return keyWord(scan::kIns, 0);
            case KEY_DC: case KEY_SDC: return keyWord(scan::kDel, 0);
            case KEY_BACKSPACE: return keyWord(scan::kBackspace, 8);
            case KEY_ENTER: return keyWord(scan::kEnter, 13);
            case KEY_BTAB: return keyWord(scan::kTab, 0);
            default: return 0;
        }
    }
    // Has to be a word with a scan code: a bare 0 would read as "no key".
    if (value == 0) return keyWord(0x03, 0);  // Ctrl-@, as Ctrl-2 gives it
    if (value == 127) return keyWord(scan::kBackspace, 8);
    if (value < 127) return keyWordForChar(uint8_t(value));
    // Beyond ASCII only characters with a CP437 byte can be typed; they carry scan code 0, as no
    // single PC key stands for them.
    int b = cp437FromUnicode(char32_t(value));
    return b < 0 ? 0 : keyWord(0, uint8_t(b));
}

// Splits the name into a stem and a modifier digit: "kUP5" is stem kUP with modifier 5 and gives
// Ctrl's 0x8D, "kDC3" gives Alt's 0xA3, and "kf34" goes by its number instead.
uint16_t biosKeyForName(const std::string& name) {
    if (name.size() > 2 && name[0] == 'k' && name[1] == 'f' &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return functionKeyWord(std::atoi(name.c_str() + 2));
    }
    for (const NamedKey& k : kNamedKeys) {
        size_t n = std::strlen(k.stem);
        // No stem is the beginning of another, so the first match is the right one and an unknown
        // modifier can end the search with 0.
        if (name.compare(0, n, k.stem) != 0) continue;
        std::string mod = name.substr(n);
        // xterm modifiers: 2 Shift, 3 Alt, 4 Shift-Alt, 5 Ctrl, 6 Ctrl-Shift, 7 Ctrl-Alt.
        if (mod == "" || mod == "2") return keyWord(k.plain, 0);
        if (mod == "3" || mod == "4") return keyWord(k.alt, 0);
        if (mod == "5" || mod == "6" || mod == "7") return keyWord(k.ctrl, 0);
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- colours

namespace {
// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) in curses numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
}  // namespace

// Attribute 0x1F (bright white on blue) becomes colours 15 on 4 with 16 colours, 7 on 4 plus bold
// with 8, and bold plus reverse with none. Bit 7 is taken as blink, so backgrounds have eight
// colours at most.
CellLook cellLook(uint8_t attr, int colors) {
    CellLook look;
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    look.blink = (attr & 0x80) != 0;
    if (colors >= 16) {
        look.fg = short(kCursesColour[fg & 7] + ((fg & 8) ? 8 : 0));
        look.bg = kCursesColour[bg];
    } else if (colors >= 8) {
        look.fg = kCursesColour[fg & 7];
        look.bg = kCursesColour[bg];
        look.bold = (fg & 8) != 0;
    } else {
        look.bold = (fg & 8) != 0;
        // Without colours any background but black turns to reverse video, so bars and menus still
        // stand out.
        look.reverse = bg != 0;
    }
    return look;
}

// ---------------------------------------------------------------- the terminal

namespace {

// Asks about the LC_CTYPE in force now, so it tells something only after setlocale has run.
bool utf8Locale() {
    const char* cs = nl_langinfo(CODESET);
    return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Character classes only: numbers and messages keep the locale they had.
bool chooseUtf8Locale() {
    // The user's own locale comes first; the fixed names are tried only when it is not UTF-8, and
    // the first that works stays set for the whole process.
    if (std::setlocale(LC_CTYPE, "") && utf8Locale()) return true;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name) && utf8Locale()) return true;
    }
    // The attempts above may have left another locale in place, so the environment's is set again
    // before ncurses relies on it.
    std::setlocale(LC_CTYPE, "");
    return false;
}

// Sequences terminals send that their terminfo entry may not list (tmux as
// "screen" has no Ctrl-F keys, rxvt marks Ctrl with '^').
struct ExtraKey {
    const char* seq;
    int code;
};
const ExtraKey kExtraKeys[] = {
    {"\033[21;5~", KEY_F(34)}, {"\033[21^", KEY_F(34)}, {"\033[11~", KEY_F(1)},
    {"\033[12~", KEY_F(2)},    {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},
    {"\033OP", KEY_F(1)},      {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},
    {"\033OS", KEY_F(4)},      {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},
    {"\033[7~", KEY_HOME},     {"\033[8~", KEY_END},    {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},       {"\033OH", KEY_HOME},    {"\033OF", KEY_END},
    {"\033[A", KEY_UP},        {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},      {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},     {"\033OD", KEY_LEFT},    {"\033[2~", KEY_IC},
    {"\033[3~", KEY_DC},       {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
};

// Line art and blocks for a terminal that cannot show Unicode.
const cchar_t* asciiArt(uint8_t b) {
    // Double and mixed lines fall together with single ones, and half blocks become full ones.
    // nullptr leaves the choice to cellFor. The WACS_ entries are filled in when ncurses starts,
    // so this may be called only after newterm.
    switch (b) {
        case 0xB3: case 0xBA: return WACS_VLINE;
        case 0xC4: case 0xCD: return WACS_HLINE;
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return WACS_ULCORNER;
        case 0xBF: case 0xBB: case 0xB8: case 0xB7: return WACS_URCORNER;
        case 0xC0: case 0xC8: case 0xD4: case 0xD3: return WACS_LLCORNER;
        case 0xD9: case 0xBC: case 0xBE: case 0xBD: return WACS_LRCORNER;
        case 0xC3: case 0xCC: case 0xC6: case 0xC7: return WACS_LTEE;
        case 0xB4: case 0xB9: case 0xB5: case 0xB6: return WACS_RTEE;
        case 0xC2: case 0xCB: case 0xD1: case 0xD2: return WACS_TTEE;
        case 0xC1: case 0xCA: case 0xCF: case 0xD0: return WACS_BTEE;
        case 0xC5: case 0xCE: case 0xD8: case 0xD7: return WACS_PLUS;
        case 0xB0: case 0xB1: return WACS_CKBOARD;
        case 0xB2: return WACS_BOARD;
        case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return WACS_BLOCK;
        default: return nullptr;
    }
}

}  // namespace

// Holds references to the screen, keyboard and clock, which must therefore outlive the Terminal.
// There is no destructor that releases the ncurses screen or the streams: close() does that, and
// the failure paths of open() do it by hand.
struct Terminal::Impl {
    Impl(TextScreen& s, BiosKeyboard& k, Clock& c) : screen(s), keyboard(k), clock(c) {}

    TextScreen& screen;
    BiosKeyboard& keyboard;
    Clock& clock;
    SCREEN* term = nullptr;
    FILE* out = nullptr;
    FILE* in = nullptr;
    // The same descriptor that out owns, so closing out closes it; in reads from a duplicate of
    // its own.
    int fd = -1;
    int rescueSlot = -1;  // the modes kept for a fatal signal
    bool unicode = true;
    int colors = 0;       // 16, 8 or 0 (as cellLook takes it)
    bool active = false;  // between open and finish, and not suspended
    bool finished = false;
    bool gone = false;  // the terminal hung up: nothing is read or painted any more
    bool keepText = false;
    bool repaintAll = true;
    uint64_t paintedVersion = 0;
    int64_t lastPaintMs = 0;
    int64_t lastKeysMs = 0;
    uint64_t paints = 0;
    int cursorState = -1;  // what curs_set was last given

    // XOR with 7 is one-to-one, so no two combinations share a pair. With 16 colours attribute
    // 0x07 gives 7 ^ 7 = 0 and 0x1F gives 31 ^ 7 = 24; the highest result is 127, which is why
    // setUpColours asks for 128 pairs.
    short pairFor(uint8_t attr) const {
        int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
        // Pair 0 is grey on black, which ncurses draws as such; XOR 7 puts it there.
        if (colors >= 16) return short((bg * 16 + fg) ^ 7);
        if (colors >= 8) return short((bg * 8 + (fg & 7)) ^ 7);
        return 0;
    }

    void setUpColours() {
        colors = 0;
        // COLORS and COLOR_PAIRS hold nothing useful until start_color has run.
        if (!has_colors() || start_color() == ERR) return;
        if (COLORS >= 16 && COLOR_PAIRS >= 128) {
            colors = 16;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            colors = 8;
        } else {
            return;
        }
        // colors must be settled before this loop, since pairFor and cellLook both depend on it.
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < (colors == 16 ? 16 : 8); ++fg) {
                uint8_t attr = uint8_t(bg << 4 | fg);
                short pair = pairFor(attr);
                if (pair == 0) continue;
                CellLook look = cellLook(attr, colors);
                init_pair(pair, look.fg, look.bg);
            }
        }
    }

    // Turns one screen cell into what ncurses draws. Every byte ends as a printable glyph or a
    // blank, so control codes on the PC screen cannot steer the terminal.
    void cellFor(const Cell& cell, cchar_t* cc) const {
        CellLook look = cellLook(cell.attr, colors);
        attr_t a = A_NORMAL;
        if (look.bold) a |= A_BOLD;
        if (look.blink) a |= A_BLINK;
        if (look.reverse) a |= A_REVERSE;
        short pair = pairFor(cell.attr);
        wchar_t text[2] = {L' ', 0};
        if (unicode) {
            text[0] = wchar_t(cp437ToUnicode(cell.ch));
        } else if (cell.ch >= 0x20 && cell.ch < 0x7F) {
            text[0] = wchar_t(cell.ch);
        } else if (const cchar_t* art = asciiArt(cell.ch)) {
            wchar_t w[CCHARW_MAX + 1] = {};
            attr_t artAttr = 0;
            short artPair = 0;
            // The line-art entry is taken apart because its attributes may select the alternate
            // character set; they are merged with the cell's own, while its colour pair gives way
            // to the cell's.
            getcchar(art, w, &artAttr, &artPair, nullptr);
            setcchar(cc, w, a | artAttr, pair, nullptr);
            return;
        } else if (cell.ch != 0x00 && cell.ch != 0xFF) {
            // Bytes 0x00 and 0xFF look blank on a PC, so they keep the space set above instead of
            // a question mark.
            text[0] = L'?';
        }
        setcchar(cc, text, a, pair, nullptr);
    }

    void paint() {
        // ncurses works on one current screen per process, so it is chosen again before each use.
        set_term(term);
        int h = 0, w = 0;
        getmaxyx(stdscr, h, w);
        if (repaintAll) {
            werase(stdscr);
            // ncurses sends only differences from what it believes is shown; this makes the next
            // update clear and redraw everything, whatever is really there.
            clearok(curscr, TRUE);
            repaintAll = false;
        }
        // A terminal of fewer rows shows the bottom of the screen: the status area
        // stays whole and the door window gives up its oldest rows.
        int rows = std::min(h, int(TextScreen::kRows));
        int cols = std::min(w, int(TextScreen::kCols));
        // With 24 terminal rows hidden is 1: PC row 1 lands on terminal row 0, and PC row 24 on
        // row 23.
        int hidden = TextScreen::kRows - rows;
        cchar_t line[TextScreen::kCols];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) cellFor(screen.at(r + hidden, c), &line[c]);
            mvwadd_wchnstr(stdscr, r, 0, line, cols);
        }
        if (h < TextScreen::kRows || w < TextScreen::kCols) {
            // Over the door window's top row, never over the status area.
            std::string note = " screen 80x25, terminal " + std::to_string(w) + "x" +
                               std::to_string(h) + " ";
            // On 80x24 the note has 30 characters and starts at column 50; on a terminal narrower
            // than the note it is cut, so the start column cannot go negative.
            if (int(note.size()) > w) note.resize(size_t(std::max(w, 0)));
            wattr_set(stdscr, A_REVERSE, 0, nullptr);
            mvwaddnstr(stdscr, 0, w - int(note.size()), note.c_str(), int(note.size()));
            wattr_set(stdscr, A_NORMAL, 0, nullptr);
        }
        // A cursor in a hidden row or beyond the right edge is switched off, since its place on
        // the terminal would be wrong.
        bool showCursor = screen.cursorVisible() && screen.row() >= hidden && screen.col() < w &&
                          screen.row() < TextScreen::kRows && screen.col() < TextScreen::kCols;
        if (int(showCursor) != cursorState) {
            curs_set(showCursor ? 1 : 0);
            cursorState = int(showCursor);
        }
        if (showCursor) {
            wmove(stdscr, screen.row() - hidden, screen.col());
        } else {
            wmove(stdscr, std::max(h - 1, 0), 0);
        }
        wnoutrefresh(stdscr);
        doupdate();
        // service() compares this with the screen's version to tell whether anything is left to
        // paint.
        paintedVersion = screen.version();
        lastPaintMs = clock.monotonicMs();
        ++paints;
    }

    void readKeys() {
        set_term(term);
        // Room is checked before reading, so keys that do not fit wait in the terminal's input
        // instead of being lost.
        while (keyboard.hasRoom()) {
            wint_t ch = 0;
            int rc = wget_wch(stdscr, &ch);
            if (rc == ERR) break;
            uint16_t word = 0;
            if (rc == KEY_CODE_YES) {
                // Not a key for the door: ncurses has adopted the new size already, and service()
                // repaints right after reading.
                if (ch == KEY_RESIZE) {
                    repaintAll = true;
                    continue;
                }
                word = biosKeyFor(uint32_t(ch), true);
                if (word == 0) {
                    // Keys such as Ctrl-Up get their codes from ncurses at run time, so no
                    // constant exists for them; their terminfo name identifies them.
                    const char* name = keyname(int(ch));
                    if (name) word = biosKeyForName(name);
                }
            } else {
                word = biosKeyFor(uint32_t(ch), false);
            }
            if (word != 0) keyboard.push(word);
        }
    }

    // The screen's rows down to the last one with text, as plain glyphs.
    void writeText() {
        std::string text = screen.text();  // the restored terminal turns '\n' into CR LF
        if (!unicode) {
            for (char& c : text) {
                // Goes byte by byte, so a character of several bytes leaves several question
                // marks.
                if (static_cast<unsigned char>(c) >= 0x80) c = '?';
            }
        }
        size_t done = 0;
        while (done < text.size()) {
            // Writes past ncurses, straight to the descriptor. Short writes continue where they
            // stopped and an interrupted one is repeated; any other failure gives up the rest.
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
    }

    void close() {
        if (finished) return;
        finished = true;
        if (term) {
            set_term(term);
            // Skipped after suspend(), which has called endwin already, and after a hang-up, when
            // there is no terminal to restore.
            if (active) endwin();
            active = false;
            delscreen(term);
            term = nullptr;
            // Must come after endwin, or the text would vanish with the alternate screen, and
            // before out is closed, which takes fd with it.
            if (keepText) writeText();
        }
        // Kept until the terminal is restored, so a fatal signal before this point still puts the
        // modes back; dropped before the descriptor closes, as its number may be reused for
        // something else.
        forgetTerminalModes(rescueSlot);
        rescueSlot = -1;
        if (out) std::fclose(out);
        if (in) std::fclose(in);
        out = in = nullptr;
        fd = -1;
    }
};

std::unique_ptr<Terminal> Terminal::open(TextScreen& screen, BiosKeyboard& keyboard, Clock& clock,
                                         const TerminalOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<Terminal> {
        if (error) *error = why;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>(screen, keyboard, clock);
    std::string type = options.termType;
    if (type.empty()) {
        const char* t = std::getenv("TERM");
        type = t ? t : "";
    }
    if (type.empty()) return fail("TERM is not set");
    // Comes before newterm, because ncurses goes by the locale when it handles wide characters.
    impl->unicode = chooseUtf8Locale();

    // O_NOCTTY keeps the device from becoming our controlling terminal by being opened; O_CLOEXEC
    // keeps it out of programs started later.
    int fd = ::open(options.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + options.device + ": " + std::strerror(errno));
    if (!isatty(fd)) {
        ::close(fd);
        return fail(options.device + " is not a terminal");
    }
    // Each stream needs a descriptor of its own to close. A plain dup would lose the close-on-exec
    // flag.
    int inFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    impl->out = fdopen(fd, "w");
    impl->in = inFd >= 0 ? fdopen(inFd, "r") : nullptr;
    if (!impl->out || !impl->in) {
        // A failed fdopen leaves its descriptor open, so each side is closed by stream if there is
        // one and by number if not.
        if (impl->out) std::fclose(impl->out); else ::close(fd);
        if (impl->in) std::fclose(impl->in); else if (inFd >= 0) ::close(inFd);
        impl->out = impl->in = nullptr;
        return fail("cannot use " + options.device);
    }
    impl->fd = fd;
    auto giveBack = [&](const std::string& why) {
        impl->finished = true;
        std::fclose(impl->out);
        std::fclose(impl->in);
        impl->out = impl->in = nullptr;
        return fail(why);
    };
    termios before{};
    // Read before newterm and raw() change the line, or the rescue table would keep the wrong
    // modes.
    bool haveModes = tcgetattr(fd, &before) == 0;
    impl->term = newterm(type.c_str(), impl->out, impl->in);
    if (!impl->term) return giveBack("unknown terminal type " + type);
    set_term(impl->term);
    // A screen needs cursor addressing: a dumb terminal gets a plain word, not a
    // screen of stray text.
    const char* cup = tigetstr("cup");
    // tigetstr answers null for a missing capability and -1 for a name that is no string
    // capability.
    if (!cup || cup == reinterpret_cast<const char*>(-1)) {
        endwin();
        delscreen(impl->term);
        impl->term = nullptr;
        return giveBack("the terminal (TERM=" + type + ") cannot place the cursor; set TERM to its real type, "
                        "for example TERM=xterm-256color");
    }
    if (haveModes) {  // for a fatal signal: the terminal's own screen, attributes, cursor and modes back
        std::string leave;
        for (const char* cap : {"rmcup", "sgr0", "cnorm"})
            if (const char* s = tigetstr(cap); s && s != reinterpret_cast<const char*>(-1)) leave += s;
        // A full table gives -1, which forgetTerminalModes ignores; the terminal then works
        // without the rescue.
        impl->rescueSlot = keepTerminalModes(fd, before, leave);
    }
    impl->active = true;
    // raw() delivers Ctrl-C, Ctrl-Z and Ctrl-S as keys instead of signals or flow control, nonl()
    // keeps Enter as 13 rather than 10, and nodelay() lets the loop in readKeys end when no key is
    // waiting.
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // How many milliseconds ncurses waits after an Esc byte to see whether a key sequence follows.
    set_escdelay(25);
    for (const ExtraKey& k : kExtraKeys) {
        // Only 0 means the sequence is free: a positive answer is an existing binding and -1 a
        // clash with a longer one, and both are left alone.
        if (key_defined(k.seq) == 0) define_key(k.seq, k.code);
    }
    impl->setUpColours();
    impl->paint();
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<Terminal>(new Terminal(std::move(impl)));
}

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// An exception leaving a destructor would end the program, so whatever finish() throws is
// swallowed.
Terminal::~Terminal() {
    try {
        finish();
    } catch (...) {
    }
}

// An idle call ignores both intervals. In a busy stretch, after a paint at 100 ms a change at 108
// waits until a call at 115 or later, or until the next idle one. Keys come first, so a resize
// found there is painted in the same call.
void Terminal::service(bool idle) {
    Impl& t = *impl_;
    if (!t.active) return;
    int64_t now = t.clock.monotonicMs();
    if (idle || now - t.lastKeysMs >= kKeyIntervalMs) {
        t.readKeys();
        t.lastKeysMs = now;
    }
    if (t.screen.version() != t.paintedVersion || t.repaintAll) {
        if (idle || now - t.lastPaintMs >= kPaintIntervalMs) t.paint();
    }
}

// With a full keyboard buffer the descriptor is left out: its unread input would end every wait at
// once.
void Terminal::pollFds(std::vector<WaitFd>& out) {
    if (impl_->active && impl_->keyboard.hasRoom()) out.push_back(WaitFd{impl_->fd, wait::kIn, 0});
}

// Looks for trouble only; input is left to service(). Entries are not compared with fd(), so the
// caller must pass just those that belong to this terminal.
void Terminal::polled(const WaitFd* fds, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (fds[i].revents & (wait::kHup | wait::kErr | wait::kNval)) {
            Impl& t = *impl_;
            // Together with setting gone before the callback, this keeps onVanished to a single
            // call, even if the callback asks vanished() again.
            if (t.gone) return;
            // Headless from here on: the screen stays in memory, no keys, no paints,
            // and ncurses is left alone (its restore would write to a dead terminal).
            t.gone = true;
            t.active = false;
            t.keepText = false;
            if (onVanished) onVanished();
            return;
        }
}

bool Terminal::vanished() {
    Impl& t = *impl_;
    if (t.gone || t.fd < 0) return t.gone;
    // Hang-ups and errors are reported whether asked for or not, and the zero timeout makes this a
    // look, not a wait. polled() gets the bits unchanged and does the rest.
    pollfd p{t.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        WaitFd w{p.fd, p.events, p.revents};
        polled(&w, 1);
    }
    return t.gone;
}

void Terminal::suspend() {
    Impl& t = *impl_;
    if (!t.active) return;
    t.paint();
    set_term(t.term);
    // Saves the raw modes for resume(); after endwin the line would already be back in its old
    // ones.
    def_prog_mode();
    endwin();
    t.active = false;
}

void Terminal::resume() {
    Impl& t = *impl_;
    // vanished() looks at the terminal afresh, as it may have hung up while the shell had it.
    if (t.active || t.finished || vanished()) return;
    set_term(t.term);
    reset_prog_mode();
    t.active = true;
    // The shell may have changed the cursor and written over the screen, so neither the remembered
    // cursor state nor ncurses' picture can be relied on.
    t.cursorState = -1;
    t.repaintAll = true;
    t.paint();
}

void Terminal::finish() {
    Impl& t = *impl_;
    if (t.finished) return;
    // Shows changes that the paint interval was still holding back; a suspended terminal is not
    // painted.
    if (t.active) t.paint();
    t.close();
}

// Only sets a flag that close() reads, so it has to be called before finish().
void Terminal::leaveTextInView() { impl_->keepText = true; }

// -1 once finish() has run.
int Terminal::fd() const { return impl_->fd; }

// Paints without regard to the interval or the screen's version; does nothing while suspended,
// after a hang-up or after finish().
void Terminal::paintNow() {
    if (impl_->active) impl_->paint();
}

uint64_t Terminal::paintCount() const { return impl_->paints; }

bool Terminal::unicode() const { return impl_->unicode; }

}  // namespace morvath
