// The machine's call boundaries: when devices are serviced, when a raised IRQ
// is delivered, and what counts as a port access.
#include <gtest/gtest.h>

#include "host/lines/memory_line.h"
#include "pc/machine/clock.h"
#include "pc/machine/machine.h"

namespace morvath {
namespace {

// A device that counts its busy services and can raise IRQ 4 from one of them
// or from a write to its port.
struct Probe : PortDevice, Device {
    Machine& m;
    int services = 0;
    int raiseAtService = -1;
    explicit Probe(Machine& machine) : m(machine) {
        m.mapPorts(0x300, 1, this);
        m.addDevice(this);
    }
    uint8_t read(uint16_t) override { return 0x5A; }
    void write(uint16_t, uint8_t v) override { m.setIrqLine(4, v != 0); }
    void service(bool idle) override {
        if (!idle && ++services == raiseAtService) m.setIrqLine(4, true);
    }
};

struct Rig {
    FakeClock clock;
    Machine m{clock};
    Probe probe{m};
    int handled = 0;
    Rig() {
        FarPtr isr = m.installRoutine(Machine::kDoorCodeSegment, [this](Regs&) {
            ++handled;
            m.setIrqLine(4, false);  // the device is served
            m.inp(0x300);            // a port access inside the handler counts too
            m.outp(Pic::kCommandPort, Pic::kEoi);
        });
        m.memory().setVector(0x0C, isr);
        m.outp(Pic::kMaskPort, uint8_t(m.pic().mask() & ~0x10));
    }
    void boundaries(int n, bool viaInterrupt = false) {
        for (int i = 0; i < n; ++i) {
            if (viaInterrupt) {
                Regs r;
                m.intr(0x60, r);  // no routine there: an IRET
            } else {
                m.inp(0x300);
            }
        }
    }
};

TEST(Machine, DevicesAreServicedEveryFixedNumberOfBoundariesOfEitherKind) {
    Rig r;
    int before = r.probe.services;
    r.boundaries(int(Machine::kServiceEvery) * 3 / 2);
    r.boundaries(int(Machine::kServiceEvery) * 3 / 2, true);
    EXPECT_EQ(r.probe.services - before, 3);
}

TEST(Machine, AnIrqRaisedByAServiceIsDeliveredThereAndTheCadenceHolds) {
    Rig r;
    r.probe.raiseAtService = r.probe.services + 1;
    r.boundaries(int(Machine::kServiceEvery));
    EXPECT_EQ(r.handled, 1);
    int before = r.probe.services;
    r.boundaries(int(Machine::kServiceEvery) * 2);
    EXPECT_EQ(r.probe.services - before, 2);
}

TEST(Machine, ARaisedIrqWaitsForInterruptsAndTheMaskThenComesAtTheNextBoundary) {
    Rig r;
    r.m.disableInterrupts();
    r.m.outp(0x300, 1);  // raised while interrupts are off
    r.boundaries(10);
    EXPECT_EQ(r.handled, 0);
    r.m.enableInterrupts();
    EXPECT_EQ(r.handled, 0);
    r.boundaries(1);
    EXPECT_EQ(r.handled, 1);

    r.m.outp(Pic::kMaskPort, uint8_t(r.m.pic().mask() | 0x10));
    r.m.outp(0x300, 1);  // raised while masked
    r.boundaries(10);
    EXPECT_EQ(r.handled, 1);
    r.m.outp(Pic::kMaskPort, uint8_t(r.m.pic().mask() & ~0x10));  // the write's own end delivers it
    EXPECT_EQ(r.handled, 2);
}

TEST(Machine, PortAccessesCountReadsAndWritesWhereverTheyAreMadeButNotInterrupts) {
    Rig r;
    uint64_t before = r.m.portAccesses();
    r.boundaries(300);
    r.boundaries(300, true);
    r.m.outp(0x300, 1);  // one write, and the handler's read and EOI
    EXPECT_EQ(r.handled, 1);
    EXPECT_EQ(r.m.portAccesses() - before, 300u + 1u + 2u);
    EXPECT_EQ(r.m.inp(0x9999), 0xFF);  // nothing mapped: a floating bus, still an access
    EXPECT_EQ(r.m.portAccesses() - before, 304u);
}

// The routine kept for a vector follows installs: a vector that already points
// where a routine is installed later reaches that routine from then on.
TEST(Machine, AVectorPointingWhereARoutineComesLaterReachesIt) {
    FakeClock clock;
    Machine m(clock);
    FarPtr first = m.installRoutine(0x3000, [](Regs&) {});
    FarPtr next{first.segment, uint16_t(first.offset + 16)};
    m.memory().setVector(0x61, next);
    Regs r;
    m.intr(0x61, r);  // nothing there yet: an IRET
    int ran = 0;
    ASSERT_EQ(m.installRoutine(0x3000, [&](Regs&) { ++ran; }), next);
    m.intr(0x61, r);
    EXPECT_EQ(ran, 1);
}

// A device whose two status registers read what the test sets, latched, and
// whose data register goes straight to a line: the send route on its own.
struct RouteDevice : PortDevice {
    Machine& m;
    uint8_t status[2] = {0, 0};
    MemoryLine line;
    Machine::PortRef first, second, data;
    explicit RouteDevice(Machine& machine)
        : m(machine), first(m.portRef(0x311)), second(m.portRef(0x312)), data(m.portRef(0x310)) {
        m.mapPorts(0x310, 3, this);
        line.useWindow(4096);
        latch();
        m.setWriteShortcut(data, &line);
        m.setSendRoute(first, 0x90, second, 0x20, data);
    }
    void latch() {
        m.setReadShortcut(first, &status[0]);
        m.setReadShortcut(second, &status[1]);
    }
    uint8_t read(uint16_t port) override { return status[port - 0x311]; }
    void write(uint16_t, uint8_t v) override { line.put(v); }  // as the shortcut would
};

// The route goes only while both status reads show every bit it needs: each
// register, each needed bit, is looked at.
TEST(SendRoute, GoesOnlyWhileBothReadsShowWhatItNeeds) {
    struct Case {
        uint8_t first, second;
        bool goes;
    } cases[] = {
        {0x90, 0x20, true},  {0xFF, 0xFF, true},  {0x80, 0x20, false}, {0x10, 0x20, false},
        {0x90, 0x00, false}, {0x90, 0xDF, false}, {0x00, 0x00, false},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        Machine m{clock};
        RouteDevice dev{m};
        dev.status[0] = c.first;
        dev.status[1] = c.second;
        dev.latch();  // the device changed them: it sets its shortcuts again
        EXPECT_EQ(m.sendOnRoute('x'), c.goes) << std::hex << int(c.first) << " " << int(c.second);
        EXPECT_EQ(dev.line.pending(), c.goes ? 1u : 0u);
    }
}

// The count that runs out at the route's data write is attended there: the
// devices are served and the byte still goes, the model's way.
TEST(SendRoute, ACountThatRunsOutAtTheWriteIsServedThere) {
    // Four boundaries a byte, as the door's show and send make them, from each of
    // the four places in the count: in one of them the count runs out at the write.
    bool servedOnTheRoute = false;
    for (int shift = 0; shift < 4 && !servedOnTheRoute; ++shift) {
        Rig r;
        RouteDevice dev{r.m};
        dev.status[0] = 0x90;
        dev.status[1] = 0x20;
        dev.latch();
        for (int i = 0; i < shift; ++i) r.m.step();
        int sent = 0;
        for (int i = 0; i < 2 * int(Machine::kServiceEvery) && !servedOnTheRoute; ++i) {
            r.m.step();
            int before = r.probe.services;
            if (!r.m.sendOnRoute('a')) continue;
            ++sent;
            servedOnTheRoute = r.probe.services == before + 1;
        }
        EXPECT_EQ(dev.line.pending(), size_t(sent)) << "every byte went, shift " << shift;
    }
    EXPECT_TRUE(servedOnTheRoute);
}

}  // namespace
}  // namespace morvath
