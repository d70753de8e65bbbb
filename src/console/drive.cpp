#include "console/drive.h"

#include "drivers/console.h"
#include "session/door.h"

namespace morvath {

namespace {

constexpr size_t kDirBufferSize = 64;  // what DOS function 47h fills

uint8_t currentDriveIndex(Door& d) {
    Regs r;
    r.ax = 0x1900;  // current default drive
    d.pc.machine.intr(0x21, r);
    return r.al();
}

void selectDrive(Door& d, uint8_t index) {
    Regs r;
    r.ax = 0x0E00;  // select default drive; the drive count in AL is not used
    r.setDl(index);
    d.pc.machine.intr(0x21, r);
}

}  // namespace

Text GETDRIVE(Door& d) {
    return Text{char(currentDriveIndex(d) + 65), ':'};
}

Text GETPATH(Door& d) {
    Memory& mem = d.pc.machine.memory();
    FarPtr buffer = d.pc.machine.scratch();
    for (size_t i = 0; i < kDirBufferSize; ++i) mem.write8(buffer.linear() + uint32_t(i), ' ');
    Text drive = GETDRIVE(d);
    Regs r;
    r.ax = 0x4700;  // current directory
    r.setDl(uint8_t(uint8_t(drive[0]) - 64));
    r.ds = buffer.segment;
    r.si = buffer.offset;
    d.pc.machine.intr(0x21, r);
    Text path = mem.readAsciiz(buffer, kDirBufferSize);
    if (r.carry()) return Text();
    return drive + "\\" + path;
}

PathBack restorePath(Door& d, const Text& path) {
    if (path.empty()) return PathBack::kNoPath;
    uint8_t letter = uint8_t(path[0]);
    if (letter >= 'a' && letter <= 'z') letter = uint8_t(letter - 32);
    uint8_t before = currentDriveIndex(d);
    selectDrive(d, uint8_t(letter - 65));
    if (d.pc.dos.changeDirectory(path)) return PathBack::kRestored;
    // The directory is gone: stay on the drive we were on rather than half-way back.
    selectDrive(d, before);
    return PathBack::kGone;
}

Text pathNote(Door& d, PathBack outcome, const Text& path) {
    if (outcome == PathBack::kRestored) return Text();
    Text here = GETPATH(d);
    if (outcome == PathBack::kNoPath) return "The door's directory was not known; staying in " + here + ".";
    return "Cannot return to " + path + "; staying in " + here + ".";
}

void SETPATH(Door& d, const Text& path) {
    PathBack outcome = restorePath(d, path);
    if (outcome == PathBack::kRestored) return;
    // A note for the sysop alone; the caller sees nothing of it.
    int16_t saved = d.s.localMode;
    setLocalMode(d, 1);
    DOOROUT(d, pathNote(d, outcome, path) + "\r\n");
    setLocalMode(d, saved);
}

}  // namespace morvath
