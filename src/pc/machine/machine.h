// The PC the door believes it runs on: memory with its vector table, a port bus,
// the 8259 interrupt controller, software interrupts and hardware IRQ delivery.
//
// Host code that the PC calls (BIOS and DOS services, the door's interrupt
// handlers) is installed as routines at far addresses; a vector holds such an
// address exactly as on a real PC, so setting or restoring a vector is a plain
// memory write that tests can watch.
//
// IRQs are delivered at the machine's call boundaries (every port access and
// software interrupt), never from another thread: the door's steps all pass
// through the machine, so a handler runs "at any moment between" them.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "pc/machine/clock.h"
#include "pc/machine/memory.h"
#include "pc/machine/regs.h"
#include "pc/machine/serial_line.h"

namespace morvath {

// A checking build (MORVATH_CHECK_SHORTCUTS) answers every shortcut both ways,
// through the shortcut and through the device model, and stops at the first
// difference.
#ifdef MORVATH_CHECK_SHORTCUTS
inline constexpr bool kCheckShortcuts = true;
#else
inline constexpr bool kCheckShortcuts = false;
#endif

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
    // What a read or write the machine shortcuts must leave as it is: the
    // device's registers as reads would see them, folded into one word.
    virtual uint64_t shortcutState() const { return 0; }
};

// Something the machine services between the door's steps and while it idles:
// a UART pulling bytes from its line, the sysop's terminal, the painter.
class Device {
public:
    virtual ~Device() = default;
    // idle: the machine is about to wait or has just waited; do any deferred work now.
    virtual void service(bool idle) = 0;
    // Descriptors to wait on while idle (only those whose data the device can take now).
    virtual void pollFds(std::vector<WaitFd>& /*out*/) {}
    // What the wait found on the descriptors this device gave (revents set).
    virtual void polled(const WaitFd* /*fds*/, size_t /*count*/) {}
};

// 8259 interrupt controller: mask register at 21h, commands at 20h.
class Pic : public PortDevice {
public:
    static constexpr uint16_t kCommandPort = 0x20;
    static constexpr uint16_t kMaskPort = 0x21;
    static constexpr uint8_t kEoi = 0x20;

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    uint8_t mask() const { return mask_; }
    uint8_t inService() const { return inService_; }
    uint8_t lines() const { return lines_; }
    void setLine(int irq, bool level);
    // The highest-priority IRQ that may be delivered now, or -1.
    int pending() const;
    void acknowledge(int irq) { inService_ |= uint8_t(1u << irq); }
    int eoiCount() const { return eoiCount_; }

private:
    uint8_t mask_ = 0xB8;  // timer, keyboard, COM ports... as a DOS PC boots: COM IRQs masked
    uint8_t lines_ = 0;
    uint8_t inService_ = 0;
    int eoiCount_ = 0;
};

class Machine {
public:
    using Routine = std::function<void(Regs&)>;
    static constexpr uint16_t kBiosSegment = 0xF000;
    static constexpr uint16_t kDoorCodeSegment = 0x1000;
    static constexpr uint16_t kDoorDataSegment = 0x2000;

    explicit Machine(Clock& clock);
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Memory& memory() { return memory_; }
    Clock& clock() { return clock_; }
    Pic& pic() { return pic_; }

    // Port bus. Unmapped ports read FFh, as a floating ISA bus does.
    void mapPorts(uint16_t first, uint16_t count, PortDevice* device);
    void unmapPorts(uint16_t first, uint16_t count);
    uint8_t inp(uint16_t port) {
        const PortSlot* slot = portSlot(port);
        if (slot) return inp(slot);
        step();
        return 0xFF;  // a floating bus
    }
    void outp(uint16_t port, uint8_t value) {
        const PortSlot* slot = portSlot(port);
        if (slot) return outp(slot, value);
        step();
        deliverRaised();
    }

private:
    struct PortSlot {
        PortDevice* device = nullptr;
        const uint8_t* latch = nullptr;
        Line* sink = nullptr;
        uint16_t port = 0;
    };

public:
    // A port's place on the bus, for a driver that uses the same ports again and
    // again (as a device model keeps its register addresses): one lookup once,
    // valid for the machine's life whatever is mapped there later. Never null.
    using PortRef = const PortSlot*;
    PortRef portRef(uint16_t port) { return &slotFor(port); }
    uint8_t inp(PortRef slot) {
        step();
        if (!slot->latch) return readDevice(slot);
        if constexpr (kCheckShortcuts) return checkedRead(slot);
        return *slot->latch;
    }
    void outp(PortRef slot, uint8_t value) {
        step();
        if constexpr (kCheckShortcuts) {
            if (slot->sink && slot->sink->wouldTake(value)) {
                checkedWrite(slot, value);
                deliverRaised();
                return;
            }
        }
        if (slot->sink && slot->sink->take(value))
            noteActivity();
        else
            writeDevice(slot, value);
        deliverRaised();  // a register write may raise an IRQ at once
    }

    // A send route: the three port accesses of a byte sent the usual way (two
    // status reads that must show the bits they need, then the data write),
    // named once by the driver that sends. While every shortcut along it stands
    // and shows what the route needs (the machine looks again at each change of
    // a shortcut), sendOnRoute does the three accesses at once: when no IRQ line
    // is up (which keeps untilAttend_ at 1, see attend) and none of the three
    // boundaries would attend, the outcome is exactly that of the accesses one by
    // one. Else nothing is done, nothing counted, and false comes back for the
    // long way.
    void setSendRoute(PortRef first, uint8_t firstNeeds, PortRef second, uint8_t secondNeeds, PortRef data) {
        route_ = {first, second, data, firstNeeds, secondNeeds};
        refreshRoute();
    }
    void clearSendRoute() {
        route_ = {};
        refreshRoute();
    }
    bool sendOnRoute(uint8_t value) {
        if (!routeLine_ || untilAttend_ < 3) return false;
        if constexpr (kCheckShortcuts) return checkedSendOnRoute(value);
        if (untilAttend_ == 3) return sendOnRouteAttending(value);
        if (!routeLine_->take(value)) return false;
        untilAttend_ -= 3;
        noteActivity();
        return true;
    }

    // The route for a run of bytes sent one after another, each as sendOnRoute
    // sends it: how many of them went (the first ones), as long as the window
    // takes them and none of their boundaries would attend.
    size_t sendRunOnRoute(const uint8_t* bytes, size_t n) {
        if (!routeLine_ || untilAttend_ <= 3) return 0;
        size_t most = std::min(n, size_t(untilAttend_ - 1) / 3);
        if constexpr (kCheckShortcuts) {
            size_t k = 0;
            while (k < most && checkedSendOnRoute(bytes[k])) ++k;
            return k;
        }
        size_t k = routeLine_->takeMany(bytes, most);
        untilAttend_ -= int32_t(3 * k);
        if (k > 0) noteActivity();
        return k;
    }

    // The byte path: a byte the program shows through a software interrupt that
    // reaches a byte entry (setByteEntry: DOS's direct console output) and then
    // sends on the send route, the usual case of a door's output, with none of
    // its four boundaries attending. One flag says whether it is open,
    // recomputed whenever one of its inputs changes: the route (its shortcuts,
    // and so a hang-up request), the byte entry, the vector (the memory tells of
    // every write into the table), and the program's own word (allowBytePath:
    // its port open, its output neither local, dropped nor held by a wait's
    // service). A raised IRQ line keeps untilAttend_ at 1.
    bool bytePathOpen() const { return bytePath_ && untilAttend_ > 4; }
    void allowBytePath(bool allowed) {
        bytePathAllowed_ = allowed;
        refreshBytePath();
    }
    bool bytePathAllowed() const { return bytePathAllowed_; }
    // The checking build's stop, for a shortcut's keeper above the machine.
    [[noreturn]] static void shortcutCheckFailed(const char* what);
    // The interrupt of a byte on the open path, counted as intrByte counts it; the
    // caller then does what the entry does (its boundary does not attend, and no
    // IRQ line is up to be delivered after it).
    void enterBytePath() {
        if constexpr (kCheckShortcuts) checkBytePath();
        ++interrupts_;
        --untilAttend_;
    }
    // The show alone (a text shown byte by byte): open while the vector points at
    // the byte entry, no boundary of it attends and so no IRQ line is up; the
    // caller then does what the entry does.
    bool showPathOpen() const { return entryStands_ && untilAttend_ > 1; }
    void enterShowPath() {
        if constexpr (kCheckShortcuts) checkShowPath();
        ++interrupts_;
        --untilAttend_;
    }
    // The send of that byte right after the show, on the route the path found
    // open: true when the line's window took it. The show's note of activity
    // stands for the send's.
    bool sendOnBytePath(uint8_t value) {
        if constexpr (kCheckShortcuts) return checkedSendOnRoute(value);
        if (!routeLine_->take(value)) return false;
        untilAttend_ -= 3;
        return true;
    }

    // The shortcuts a device keeps on the bus, all set here. A read shortcut: a
    // register that reads the same until the device itself changes it, and whose
    // reading changes nothing, is read from value without a call (null: the device
    // is called again). The hang-up request is state a device reads (a UART's
    // DCD), so its every change clears them all. A write shortcut: while a byte written to the port only goes to a line
    // (and changes nothing else), the machine stores it in the line's window
    // itself; when the window cannot take it, the device is called.
    void setReadShortcut(PortRef port, const uint8_t* value) {
        slotAt(port).latch = value;
        refreshRoute();
    }
    void setWriteShortcut(PortRef port, Line* line) {
        slotAt(port).sink = line;
        refreshRoute();
    }
    const uint8_t* readShortcut(uint16_t port) const {
        const PortSlot* slot = portSlot(port);
        return slot ? slot->latch : nullptr;
    }
    // Every boundary but those of software interrupts is a port access.
    uint64_t portAccesses() const { return boundaries_ + uint64_t(planned_ - untilAttend_) - interrupts_; }

    // Host routines at far addresses. BIOS routines live in F000h, the door's in 1000h.
    FarPtr installRoutine(uint16_t segment, Routine routine);
    bool hasRoutine(FarPtr p) const { return routineAt(p.linear()) != nullptr; }

    // Software interrupt: runs the routine the vector points at (an IRET stub when none).
    void intr(uint8_t n, Regs& regs) {
        ++interrupts_;
        step();
        Routine* r = routineOfVector(n);
        if constexpr (kCheckShortcuts) checkVector(n, r);
        if (r) (*r)(regs);
        deliverRaised();
    }
    // int n with AH = function and DL = b, whose answer the caller leaves unread.
    // A routine that serves such a call for itself (DOS's direct console output)
    // registers its entry for it with setByteEntry: while the vector points at
    // that routine the byte goes straight there, with no register record and no
    // dispatch; else the routine the vector names is called as by intr.
    void intrByte(uint8_t n, uint8_t function, uint8_t b) {
        ++interrupts_;
        step();
        Routine* r = routineOfVector(n);
        if constexpr (kCheckShortcuts) checkVector(n, r);
        if (r && r == byteEntry_.routine && function == byteEntry_.function)
            byteEntry_.call(byteEntry_.self, b);
        else
            callWithRegisters(r, function, b);
        deliverRaised();
    }
    using ByteCall = void (*)(void* self, uint8_t b);
    // n: the vector that reaches the routine when it holds routine's address.
    void setByteEntry(uint8_t n, FarPtr routine, uint8_t function, ByteCall call, void* self) {
        Routine* r = routineAt(routine.linear());
        byteEntry_ = {r, function, call, self, n, (uint32_t(routine.segment) << 16) | routine.offset};
        refreshBytePath();
    }

    // Interrupt flag, as CLI/STI.
    void disableInterrupts() { interruptsEnabled_ = false; }
    void enableInterrupts() { interruptsEnabled_ = true; }
    bool interruptsEnabled() const { return interruptsEnabled_; }

    // A device raises or lowers an IRQ line of the 8259.
    void setIrqLine(int irq, bool level) {
        pic_.setLine(irq, level);
        if (level) attendNext();  // delivered at the next boundary at the latest
    }

    // One call boundary: devices are serviced every kServiceEvery boundaries,
    // pending IRQs delivered. A boundary with neither to do costs one count.
    void step() {
        if (--untilAttend_ <= 0) attend();
    }
    static constexpr uint32_t kServiceEvery = 256;

    // The door is waiting for something: give the time slice away for a few ms,
    // returning early when a device's descriptor becomes readable.
    void idle(int timeoutMs = kIdleMs);
    static constexpr int kIdleMs = 25;  // a wait returns at once when input arrives
    // From now to the clock's next whole second, 1 to 1000 ms.
    int msToNextSecond() { return int(1000 - clock_.monotonicMs() % 1000); }

    // The idle rule, the machine's alone: a look for input that finds nothing
    // (the keyboard's peek) gives the time slice away only when the door has
    // looked kLooksBeforeWait times in a row with nothing between: no key or
    // byte received, nothing shown or sent. A loop that only looks is waiting, and
    // waiting for it changes nothing it could see; the looks of one pass of a
    // working loop (the end of a burst, a page check between lines) are always
    // answered at once.
    void noteActivity() { emptyLooks_ = 0; }
    // Input arrived (a received byte, a key): also activity. An idle whose first
    // service brings some does not wait.
    void noteInput() {
        ++inputs_;
        noteActivity();
    }
    // An empty look: true when this one may wait.
    bool emptyLookMayWait() { return ++emptyLooks_ >= kLooksBeforeWait; }
    static constexpr uint32_t kLooksBeforeWait = 4;

    // The host was told to stop (the BBS hung up or ended the door): the door
    // ends through its carrier-loss path at its next step.
    void requestHangup() {
        hangupRequested_ = true;
        clearLatches();  // a modem status read now must see it
    }
    bool hangupRequested() const { return hangupRequested_; }
    bool takeHangupRequest() {
        bool was = hangupRequested_;
        hangupRequested_ = false;
        if (was) clearLatches();
        return was;
    }

    void addDevice(Device* d) { devices_.push_back(d); }
    void removeDevice(Device* d);
    void serviceDevices(bool idle);

    // The door's scratch data segment, where texts are put for DS:DX calls.
    FarPtr scratch(uint16_t offset = 0) const { return {kDoorDataSegment, offset}; }

private:
    // The end of a call: an IRQ it raised is delivered before the next one.
    void deliverRaised() {
        if (pic_.lines() != 0) deliverIrqs();
    }
    void deliverIrqs();
    // The work of a boundary whose count ran out: the service when it is due,
    // IRQs while a line is raised.
    void attend();
    void attendNext() {
        countBoundaries();
        planned_ = untilAttend_ = 1;
    }
    // Takes the boundaries made since the count was last planned into the totals.
    void countBoundaries() {
        int32_t made = planned_ - untilAttend_;
        boundaries_ += uint64_t(made);
        untilService_ -= made;
        planned_ = untilAttend_;
    }
    // The routine a vector points at, or null: the answer for the vector's last
    // value is kept, so a vector that stays put costs one comparison.
    Routine* routineOfVector(uint8_t n) {
        uint32_t word = memory_.vectorWord(n);
        VectorSeen& seen = vectorsSeen_[n];
        if (seen.word != word) {
            seen.word = word;
            seen.routine = routineOfWord(word);
        }
        return seen.routine;
    }
    // The routine a vector word (segment:offset) points at, or null.
    Routine* routineOfWord(uint32_t word) const {
        return routineAt(FarPtr{uint16_t(word >> 16), uint16_t(word)}.linear());
    }
    struct VectorSeen {
        uint32_t word = kNoWord;
        Routine* routine = nullptr;
    };
    // FFFF:FFFF is no paragraph, so no routine is there: the word the table starts
    // with and goes back to whenever a routine is installed.
    static constexpr uint32_t kNoWord = 0xFFFFFFFFu;
    // The routine installed at a linear address, or null: two array lookups.
    Routine* routineAt(uint32_t linear) const {
        if (linear & 15u) return nullptr;  // routines sit on paragraph boundaries
        const auto& page = routinePages_[(linear >> 12) & 0xFF];
        return page ? (*page)[(linear >> 4) & 0xFF] : nullptr;
    }
    PortSlot& slotFor(uint16_t port);
    PortSlot& slotAt(PortRef port) { return const_cast<PortSlot&>(*port); }  // one of our own pages
    // The checking build's two ways (see kCheckShortcuts).
    uint8_t checkedRead(PortRef slot);
    void checkedWrite(PortRef slot, uint8_t value);
    void checkVector(uint8_t n, Routine* cached);
    [[gnu::noinline]] void callWithRegisters(Routine* r, uint8_t function, uint8_t b);
    bool checkedSendOnRoute(uint8_t value);
    [[gnu::noinline]] bool sendOnRouteAttending(uint8_t value);
    void checkBytePath();
    void checkShowPath();
    // The route's line while the route is open, else null.
    void refreshRoute() {
        const Route& r = route_;
        bool open = r.data && r.first->latch && r.second->latch && (*r.first->latch & r.firstNeeds) == r.firstNeeds &&
                    (*r.second->latch & r.secondNeeds) == r.secondNeeds;
        routeLine_ = open ? r.data->sink : nullptr;
        refreshBytePath();
    }
    void refreshBytePath() {
        entryStands_ = byteEntry_.routine && memory_.vectorWord(byteEntry_.vector) == byteEntry_.word;
        bytePath_ = bytePathAllowed_ && routeLine_ && entryStands_;
    }
    uint8_t readDevice(PortRef slot);
    void writeDevice(PortRef slot, uint8_t value);
    const PortSlot* portSlot(uint16_t port) const {
        const auto& page = portPages_[port >> 8];
        return page ? &(*page)[port & 0xFF] : nullptr;
    }
    void clearLatches();

    Clock& clock_;
    Memory memory_;
    Pic pic_;
    // Ports by number, in pages of 256 made when a device maps into them.
    std::array<std::unique_ptr<std::array<PortSlot, 256>>, 256> portPages_;
    // Routines never move or go (the one running may install others or change
    // vectors); their places by linear address >> 4, in pages of 256 paragraphs.
    std::deque<Routine> routineList_;
    std::array<std::unique_ptr<std::array<Routine*, 256>>, 256> routinePages_;
    std::map<uint16_t, uint16_t> nextOffset_;
    std::array<VectorSeen, 256> vectorsSeen_{};
    struct Route {
        PortRef first = nullptr, second = nullptr, data = nullptr;
        uint8_t firstNeeds = 0, secondNeeds = 0;
    } route_;
    Line* routeLine_ = nullptr;
    struct ByteEntry {
        Routine* routine = nullptr;
        uint8_t function = 0;
        ByteCall call = nullptr;
        void* self = nullptr;
        uint8_t vector = 0;
        uint32_t word = kNoWord;  // the vector's word that reaches the routine
    } byteEntry_;
    bool bytePathAllowed_ = false;
    bool entryStands_ = false;  // the byte entry's vector points at it
    bool bytePath_ = false;
    std::vector<Device*> devices_;
    bool interruptsEnabled_ = true;
    uint32_t emptyLooks_ = 0;  // empty looks in a row with nothing between
    bool servicing_ = false;
    bool hangupRequested_ = false;
    // Boundaries until attend(), as planned at the last one, and until the next service.
    int32_t untilAttend_ = int32_t(kServiceEvery);
    int32_t planned_ = int32_t(kServiceEvery);
    int32_t untilService_ = int32_t(kServiceEvery);
    uint64_t boundaries_ = 0;  // counted when attended
    uint64_t interrupts_ = 0;
    uint64_t inputs_ = 0;
};

}  // namespace morvath
