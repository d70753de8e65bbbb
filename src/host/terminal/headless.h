// The sysop's console as the host provides it, and the one without a terminal.
#pragma once
#include <functional>
#include "pc/machine/machine.h"

namespace morvath {

// The local screen and keyboard behind the PC: serviced by the machine, handed
// over around the sysop's shell, and finished (terminal restored) at the end.
class HostConsole : public Device {
public:
    // Around the sysop's shell: give the terminal back, then take it again.
    virtual void suspend() {}
    virtual void resume() {}
    // Last paint and the terminal restored; safe to call more than once.
    virtual void finish() {}
    // At finish, the screen's text is written to the restored terminal as well, so
    // a last message (why the door could not start) stays in view as on DOS.
    virtual void leaveTextInView() {}
    // True when a terminal shows the screen.
    virtual bool painted() const { return false; }
    // The terminal hung up (or failed): from then on the console is headless. Also
    // looks at the terminal when asked, which the shell's wait does while the
    // door's own polling is suspended.
    virtual bool vanished() { return false; }
    // Called once when the terminal goes away.
    std::function<void()> onVanished;
};

// No terminal: the text screen exists in memory only and no local key arrives.
class HeadlessConsole : public HostConsole {
public:
    void service(bool /*idle*/) override {}
};

}  // namespace morvath
