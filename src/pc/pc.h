// One PC, assembled: machine, screen, BIOS video and keyboard, the ANSI console
// and DOS. Host parts (the sysop's terminal, UARTs and the lines behind them)
// are adopted into it and serviced by the machine.
#pragma once
#include <memory>
#include <vector>

#include "pc/bios/keyboard.h"
#include "pc/bios/text_screen.h"
#include "pc/bios/video.h"
#include "pc/dos/ansi_console.h"
#include "pc/dos/dos.h"
#include "pc/machine/machine.h"

namespace morvath {

class Pc {
public:
    Pc(Clock& clock, DosConfig dosConfig)
        : machine(clock), video(machine, screen), keyboard(machine), console(screen),
          dos(machine, console, std::move(dosConfig)) {
        video.install();
        keyboard.install();
        dos.install();
        // Multiplex 1680h: a program gives the rest of its time slice away.
        FarPtr mux = machine.installRoutine(Machine::kBiosSegment, [this](Regs& r) {
            if (r.ax == 0x1680) {
                machine.idle();
                r.setAl(0);
            }
        });
        machine.memory().setVector(0x2F, mux);
    }
    ~Pc() {
        for (auto& d : parts_) machine.removeDevice(d.get());
    }

    template <class T>
    T& adopt(std::unique_ptr<T> part) {
        T& ref = *part;
        machine.addDevice(part.get());
        parts_.push_back(std::move(part));
        return ref;
    }

    Machine machine;
    TextScreen screen;
    BiosVideo video;
    BiosKeyboard keyboard;
    AnsiConsole console;
    Dos dos;

private:
    std::vector<std::unique_ptr<Device>> parts_;
};

}  // namespace morvath
