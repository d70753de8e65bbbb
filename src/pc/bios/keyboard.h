// BIOS keyboard: the type-ahead buffer of key words (scan code x 256 + ASCII)
// and interrupt 16h, functions 00h (read, waiting) and 01h (peek).
#pragma once
#include <cstdint>
#include <deque>

#include "pc/machine/machine.h"

namespace morvath {

// Standard PC scan codes of the keys the door knows by name.
namespace scan {
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C;
constexpr uint8_t kF1 = 0x3B, kF5 = 0x3F, kF8 = 0x42, kF10 = 0x44;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
constexpr uint8_t kCtrlF10 = 0x67;
}  // namespace scan

constexpr uint16_t keyWord(uint8_t scanCode, uint8_t ascii) {
    return uint16_t((scanCode << 8) | ascii);
}
// The BIOS key word for a typed character (scan code of the US layout, 0 when unknown).
uint16_t keyWordForChar(uint8_t ch);

class BiosKeyboard {
public:
    static constexpr size_t kCapacity = 15;  // what the BIOS buffer holds

    explicit BiosKeyboard(Machine& machine);
    void install();  // points vector 16h at the service
    void service(Regs& r);

    bool hasRoom() const { return keys_.size() < kCapacity; }
    bool push(uint16_t word);  // false when the buffer is full (the BIOS beeps)
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    void clear() { keys_.clear(); }

private:
    Machine& machine_;
    std::deque<uint16_t> keys_;
};

}  // namespace morvath
