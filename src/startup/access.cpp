#include "startup/access.h"

#include "session/door.h"

namespace morvath {

namespace {
// The longest name DOS reads from DS:DX. A longer one cannot be a path, and its
// copy would run past the scratch buffer over the vector table.
constexpr size_t kMaxName = 4095;
}  // namespace

int16_t ACCESS(Door& d, const Text& name) {
    if (name.size() > kMaxName) return 1;
    Machine& m = d.pc.machine;
    FarPtr buf = m.scratch(0x100);
    Text z = name;
    z.push_back('\0');
    m.memory().writeBytes(buf, z.data(), z.size());
    Regs r;
    r.ax = 0x3D40;  // open, read only, deny none
    r.ds = buf.segment;
    r.dx = buf.offset;
    m.intr(0x21, r);
    if (r.carry()) return 1;
    Regs c;
    c.ax = 0x3E00;
    c.bx = r.ax;
    m.intr(0x21, c);
    return 0;
}

}  // namespace morvath
