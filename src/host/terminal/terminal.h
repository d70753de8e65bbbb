// The sysop's terminal: paints the PC's 80x25 text screen with ncursesw and turns
// terminal keys into BIOS key words for the keyboard buffer.
//
// It runs on the controlling terminal (/dev/tty), never on standard input and
// output, which may be the caller's line. Only glyphs reach the terminal: every
// cell byte, control codes included, is drawn as its CP437 picture.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios/keyboard.h"
#include "pc/bios/text_screen.h"
#include "host/terminal/headless.h"
#include "pc/machine/clock.h"

namespace morvath {

struct TerminalOptions {
    std::string device = "/dev/tty";
    std::string termType;  // terminfo name; empty: $TERM
};

class Terminal : public HostConsole {
public:
    // Repaints during a burst of output come at most this often; an idle machine
    // always gets the latest screen at once.
    static constexpr int kPaintIntervalMs = 15;
    // Keys are looked for at most this often while the door is busy.
    static constexpr int kKeyIntervalMs = 5;

    // Opens the terminal; nullptr and a reason when it cannot be used.
    static std::unique_ptr<Terminal> open(TextScreen& screen, BiosKeyboard& keyboard, Clock& clock,
                                          const TerminalOptions& options, std::string* error);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void service(bool idle) override;
    void pollFds(std::vector<WaitFd>& out) override;
    void polled(const WaitFd* fds, size_t count) override;
    bool vanished() override;
    void suspend() override;
    void resume() override;
    void finish() override;
    void leaveTextInView() override;
    bool painted() const override { return true; }

    int fd() const;             // the terminal's descriptor
    void paintNow();            // paints the screen as it is now
    uint64_t paintCount() const;
    bool unicode() const;       // false: a non-UTF-8 locale, glyphs drawn as ASCII and line art

private:
    struct Impl;
    explicit Terminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// ---- the pieces below are pure, so tests can check them table by table ----

// The BIOS key word for what wget_wch gave: a key code (isKeyCode) or a character.
// 0 for keys the PC keyboard has no word for.
uint16_t biosKeyFor(uint32_t value, bool isKeyCode);
// The BIOS key word for an ncurses extended key name ("kf34", "kUP5", "kDC3"...), or 0.
uint16_t biosKeyForName(const std::string& name);

// How an attribute looks on a terminal: curses colour numbers (-1 when the terminal
// has no colours), bold for intensity on 8-colour terminals, blink for bit 7.
struct CellLook {
    short fg = -1;
    short bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;  // no colours: light backgrounds as reverse video
    bool operator==(const CellLook&) const = default;
};
CellLook cellLook(uint8_t attr, int colors);

}  // namespace morvath
