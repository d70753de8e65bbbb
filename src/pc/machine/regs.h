// Register record for software interrupts, as the door's DOS compiler passed it.
#pragma once
#include <cstdint>

namespace morvath {

constexpr uint16_t kCarryFlag = 0x0001;

// The byte halves are computed from the words and never stored, so ax = 0x1680 reads as ah() 0x16
// and al() 0x80.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;

    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
    uint8_t cl() const { return cx & 0xFF; }
    uint8_t ch() const { return cx >> 8; }
    uint8_t dl() const { return dx & 0xFF; }
    uint8_t dh() const { return dx >> 8; }
    // A byte setter masks out its own half and keeps the other: setAl(0) on 0x1680 leaves 0x1600.
    void setAl(uint8_t v) { ax = (ax & 0xFF00) | v; }
    void setAh(uint8_t v) { ax = (ax & 0x00FF) | (uint16_t(v) << 8); }
    void setDl(uint8_t v) { dx = (dx & 0xFF00) | v; }
    void setDh(uint8_t v) { dx = (dx & 0x00FF) | (uint16_t(v) << 8); }
    bool carry() const { return flags & kCarryFlag; }
    // Only bit 0 changes; the other flag bits stay.
    void setCarry(bool on) { flags = on ? (flags | kCarryFlag) : (flags & ~kCarryFlag); }
};

}  // namespace morvath
