#include "pc/machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace morvath {

uint8_t Pic::read(uint16_t port) {
    if (port == kMaskPort) return mask_;
    return inService_;  // OCW3 reads are not modelled; ISR is the useful answer
}

void Pic::write(uint16_t port, uint8_t value) {
    if (port == kMaskPort) {
        mask_ = value;
        return;
    }
    if (value == kEoi) {  // non-specific EOI: clear the highest-priority bit in service
        for (int irq = 0; irq < 8; ++irq) {
            if (inService_ & (1u << irq)) {
                inService_ &= uint8_t(~(1u << irq));
                break;
            }
        }
        ++eoiCount_;
    }
}

void Pic::setLine(int irq, bool level) {
    if (irq < 0 || irq > 7) return;
    if (level)
        lines_ |= uint8_t(1u << irq);
    else
        lines_ &= uint8_t(~(1u << irq));
}

int Pic::pending() const {
    uint8_t ready = lines_ & uint8_t(~mask_);
    for (int irq = 0; irq < 8; ++irq) {
        if (inService_ & (1u << irq)) return -1;  // a higher-priority handler still runs
        if (ready & (1u << irq)) return irq;
    }
    return -1;
}

Machine::Machine(Clock& clock) : clock_(clock) {
    memory_.watchVectors([](void* m) { static_cast<Machine*>(m)->refreshBytePath(); }, this);
    mapPorts(Pic::kCommandPort, 2, &pic_);
}

Machine::PortSlot& Machine::slotFor(uint16_t port) {
    auto& page = portPages_[port >> 8];
    if (!page) {
        page = std::make_unique<std::array<PortSlot, 256>>();
        for (unsigned i = 0; i < 256; ++i) (*page)[i].port = uint16_t((port & 0xFF00) | i);
    }
    return (*page)[port & 0xFF];
}

uint8_t Machine::readDevice(PortRef slot) {
    return slot->device ? slot->device->read(slot->port) : 0xFF;  // a floating bus
}

void Machine::writeDevice(PortRef slot, uint8_t value) {
    if (slot->device) slot->device->write(slot->port, value);
}

void Machine::mapPorts(uint16_t first, uint16_t count, PortDevice* device) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p)
        slotFor(uint16_t(p)) = PortSlot{device, nullptr, nullptr, uint16_t(p)};
}

void Machine::unmapPorts(uint16_t first, uint16_t count) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p)
        if (auto& page = portPages_[p >> 8]) (*page)[p & 0xFF] = PortSlot{nullptr, nullptr, nullptr, uint16_t(p)};
}

namespace {

[[noreturn]] void shortcutFault(const char* what, unsigned where, unsigned shortcut, unsigned model) {
    std::fprintf(stderr, "morvath: shortcut check: %s at %04Xh: the shortcut gives %02Xh, the model %02Xh\n", what,
                 where, shortcut, model);
    std::abort();
}

}  // namespace

void Machine::shortcutCheckFailed(const char* what) {
    std::fprintf(stderr, "morvath: shortcut check: %s\n", what);
    std::abort();
}

uint8_t Machine::checkedRead(PortRef slot) {
    uint8_t shortcut = *slot->latch;
    uint64_t before = slot->device->shortcutState();
    uint8_t model = readDevice(slot);
    if (model != shortcut) shortcutFault("a latched read", slot->port, shortcut, model);
    if (slot->device->shortcutState() != before) shortcutFault("a latched read changed the device", slot->port, shortcut, model);
    return model;
}

void Machine::checkedWrite(PortRef slot, uint8_t value) {
    Line* line = slot->sink;
    uint64_t before = slot->device->shortcutState();
    size_t pending = line->pending();
    const uint8_t* at = line->windowPosition();
    writeDevice(slot, value);  // the model's way; the shortcut would have stored it in the window, at `at`
    if (line->pending() != pending + 1 || line->windowPosition() != at + 1)
        shortcutFault("a write the line did not get", slot->port, value, 0);
    if (*at != value) shortcutFault("a write the line got otherwise", slot->port, value, *at);
    if (slot->device->shortcutState() != before) shortcutFault("a shortcut write changed the device", slot->port, value, 0);
}

bool Machine::checkedSendOnRoute(uint8_t value) {
    // The model's way, access by access; the route's answer must be what it gives.
    const Route& r = route_;
    if (pic_.lines() != 0) shortcutFault("a send with an IRQ line up", r.data->port, value, pic_.lines());
    if (!routeLine_->wouldTake(value)) return false;
    // The count that runs out at the data write attends there: the devices'
    // and handlers' own boundaries come on top of the route's three.
    bool attends = untilAttend_ <= 3;
    uint64_t before = boundaries_ + uint64_t(planned_ - untilAttend_);
    uint8_t a = inp(r.first), b = inp(r.second);
    if ((a & r.firstNeeds) != r.firstNeeds || (b & r.secondNeeds) != r.secondNeeds)
        shortcutFault("a send route's status reads", r.first->port, a, b);
    outp(r.data, value);
    if (!attends && boundaries_ + uint64_t(planned_ - untilAttend_) != before + 3)
        shortcutFault("a send route's boundaries", r.data->port, value, 0);
    return true;
}

bool Machine::sendOnRouteAttending(uint8_t value) {
    // The count runs out at the data write: the two status reads are the
    // latches' (the route stands), the write is the model's own, with the
    // device service and any IRQ at its boundary.
    untilAttend_ -= 2;
    outp(route_.data, value);
    return true;
}

void Machine::checkShowPath() {
    Routine* fresh = routineOfWord(memory_.vectorWord(byteEntry_.vector));
    if (!fresh || fresh != byteEntry_.routine) shortcutFault("the byte entry's vector", byteEntry_.vector, 1, fresh != nullptr);
    if (pic_.lines() != 0) shortcutFault("a byte entry with an IRQ line up", byteEntry_.vector, 0, pic_.lines());
}

void Machine::checkBytePath() {
    checkShowPath();
    if (!routeLine_ || hangupRequested_) shortcutFault("a byte path without its route", byteEntry_.vector, 1, 0);
}

void Machine::callWithRegisters(Routine* r, uint8_t function, uint8_t b) {
    if (!r) return;
    Regs regs;
    regs.ax = uint16_t(function << 8);
    regs.dx = b;
    (*r)(regs);
}

void Machine::checkVector(uint8_t n, Routine* cached) {
    Routine* fresh = routineOfWord(memory_.vectorWord(n));
    if (fresh != cached) shortcutFault("the routine kept for a vector", n, cached != nullptr, fresh != nullptr);
}

void Machine::clearLatches() {
    for (auto& page : portPages_)
        if (page)
            for (PortSlot& slot : *page) slot.latch = nullptr;
    refreshRoute();
}

FarPtr Machine::installRoutine(uint16_t segment, Routine routine) {
    uint16_t& next = nextOffset_[segment];
    FarPtr p{segment, next};
    next = uint16_t(next + 16);
    uint32_t linear = p.linear();
    auto& page = routinePages_[(linear >> 12) & 0xFF];
    if (!page) page = std::make_unique<std::array<Routine*, 256>>();  // value-initialised: null
    Routine*& slot = (*page)[(linear >> 4) & 0xFF];
    if (slot) {
        *slot = std::move(routine);
    } else {
        routineList_.push_back(std::move(routine));  // a deque: earlier routines stay where they are
        slot = &routineList_.back();
    }
    vectorsSeen_.fill(VectorSeen{});  // a vector may point here already
    return p;
}

void Machine::deliverIrqs() {
    while (interruptsEnabled_) {
        int irq = pic_.pending();
        if (irq < 0) return;
        pic_.acknowledge(irq);
        Routine* routine = routineOfVector(uint8_t(irq + 8));
        interruptsEnabled_ = false;  // a handler runs with interrupts disabled throughout
        if (routine) {
            // A handler that ends the program (a device's service inside one of its
            // port accesses) leaves the machine as its IRET would: interrupts on
            // and the controller acknowledged.
            struct Unwind {
                Machine& m;
                int irq;
                ~Unwind() {
                    if (std::uncaught_exceptions() == 0) return;
                    m.interruptsEnabled_ = true;
                    if ((m.pic_.inService() >> irq) & 1) m.pic_.write(Pic::kCommandPort, Pic::kEoi);
                }
            } unwind{*this, irq};
            Regs regs;
            (*routine)(regs);
        } else {
            pic_.write(Pic::kCommandPort, Pic::kEoi);  // the BIOS default: acknowledge, ignore
        }
        interruptsEnabled_ = true;
        if ((pic_.inService() >> irq) & 1) return;  // no EOI: nothing more until it comes
    }
}

void Machine::attend() {
    countBoundaries();
    if (untilService_ <= 0) {
        untilService_ = int32_t(kServiceEvery);
        serviceDevices(false);
        countBoundaries();  // those the devices' work made
    }
    deliverRaised();
    countBoundaries();  // and the handlers'
    // While a line stays raised (masked, or interrupts off) every boundary looks again.
    planned_ = untilAttend_ = pic_.lines() != 0 ? 1 : std::max(untilService_, 1);
}

void Machine::serviceDevices(bool idle) {
    if (servicing_) return;
    struct Guard {  // a device may end the program from its service
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(servicing_);
    for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->service(idle);
    if (pic_.lines() != 0) deliverIrqs();
}

void Machine::idle(int timeoutMs) {
    uint64_t inputsBefore = inputs_;
    serviceDevices(true);
    if (inputs_ != inputsBefore) return;  // what came while busy is served at once
    std::vector<WaitFd> fds;
    std::vector<size_t> firsts;
    firsts.reserve(devices_.size() + 1);
    for (Device* d : devices_) {
        firsts.push_back(fds.size());
        d->pollFds(fds);
    }
    firsts.push_back(fds.size());
    clock_.waitForInput(fds, timeoutMs);
    for (size_t i = 0; i + 1 < firsts.size() && i < devices_.size(); ++i) {
        size_t n = firsts[i + 1] - firsts[i];
        if (n == 0) continue;
        bool any = false;
        for (size_t k = firsts[i]; k < firsts[i + 1]; ++k) any = any || fds[k].revents != 0;
        if (any) devices_[i]->polled(fds.data() + firsts[i], n);
    }
    serviceDevices(true);
}

void Machine::removeDevice(Device* d) {
    devices_.erase(std::remove(devices_.begin(), devices_.end(), d), devices_.end());
}

}  // namespace morvath
