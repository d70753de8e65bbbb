// The UART model at register level, against a line held in memory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "host/lines/line_fd.h"
#include "host/lines/memory_line.h"
#include "pc/machine/uart.h"

namespace morvath {
namespace {

using namespace uart;

struct UartRig {
    FakeClock clock;
    Machine machine{clock};
    MemoryLine* line;
    std::unique_ptr<Uart> u;

    UartRig() {
        auto l = std::make_unique<MemoryLine>();
        line = l.get();
        u = std::make_unique<Uart>(machine, 0x3F8, 4, std::move(l));
        machine.addDevice(u.get());
    }
    ~UartRig() { machine.removeDevice(u.get()); }
    uint8_t in(uint16_t off) { return machine.inp(uint16_t(0x3F8 + off)); }
    void out(uint16_t off, uint8_t v) { machine.outp(uint16_t(0x3F8 + off), v); }
    bool irqLine() const { return (const_cast<Machine&>(machine).pic().lines() >> 4) & 1; }
};

TEST(Uart, MapsItsEightPortsAndUnmapsThem) {
    FakeClock clock;
    Machine m(clock);
    {
        Uart u(m, 0x2F8, 3, std::make_unique<MemoryLine>());
        m.outp(0x2FF, 0x5A);
        EXPECT_EQ(m.inp(0x2FF), 0x5A);  // scratch register
        EXPECT_EQ(m.inp(0x2FD), kLsrThrEmpty | kLsrTxEmpty);
        EXPECT_EQ(m.inp(0x300), 0xFF);
    }
    EXPECT_EQ(m.inp(0x2FF), 0xFF);  // gone with the card
}

TEST(Uart, DivisorLatchSharesOffsetsZeroAndOne) {
    UartRig r;
    r.out(kIer, 0x05);
    r.out(kLcr, kLcrDlab);
    r.out(kData, 0x80);
    r.out(kIer, 0x01);
    EXPECT_EQ(r.in(kData), 0x80);
    EXPECT_EQ(r.in(kIer), 0x01);
    EXPECT_EQ(r.u->divisor(), 384);
    r.out(kLcr, 0x03);
    EXPECT_EQ(r.in(kIer), 0x05);  // the interrupt enable register again
    EXPECT_EQ(r.u->ier(), 0x05);
}

TEST(Uart, LineFormatFollowsDivisorAndLineControl) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        LineFormat want;
    };
    const Case cases[] = {
        {12, 0x03, {9600, 8, 'N', 1}},   {48, 0x1A, {2400, 7, 'E', 1}},
        {1, 0x07, {115200, 8, 'N', 2}},  {3, 0x0B, {38400, 8, 'O', 1}},
        {384, 0x2B, {300, 8, 'M', 1}},   {6, 0x3B, {19200, 8, 'S', 1}},
        {2, 0x00, {57600, 5, 'N', 1}},
    };
    for (const Case& c : cases) {
        UartRig r;
        r.out(kLcr, kLcrDlab);
        r.out(kData, uint8_t(c.divisor & 0xFF));
        r.out(kIer, uint8_t(c.divisor >> 8));
        r.out(kLcr, c.lcr);
        ASSERT_EQ(r.line->formats().size(), 1u);
        EXPECT_EQ(r.line->formats()[0], c.want) << "LCR " << int(c.lcr);
    }
}

TEST(Uart, UntouchedDivisorKeepsTheLineSpeed) {
    UartRig r;
    r.out(kLcr, 0x03);
    ASSERT_EQ(r.line->formats().size(), 1u);
    EXPECT_EQ(r.line->formats()[0].bitsPerSecond, 0u);
    r.out(kLcr, 0x03);  // no change: the line is not set again
    EXPECT_EQ(r.line->formats().size(), 1u);
}

TEST(Uart, ModemControlReachesTheLineOnlyWhenWritten) {
    UartRig r;
    r.u->service(true);
    EXPECT_EQ(r.line->modemControlWrites(), 0);
    r.out(kMcr, kMcrOpen);
    EXPECT_TRUE(r.line->dtr());
    EXPECT_TRUE(r.line->rts());
    r.out(kMcr, kMcrOpen);  // OUT2 alone: nothing new for the line
    r.out(kMcr, kMcrOpen | kMcrOut1);
    EXPECT_EQ(r.line->modemControlWrites(), 1);
    r.out(kMcr, kMcrRts | kMcrOut2);
    EXPECT_FALSE(r.line->dtr());
    EXPECT_EQ(r.line->modemControlWrites(), 2);
}

TEST(Uart, NothingIsTakenOffTheLineWhileRtsIsDown) {
    UartRig r;
    r.line->feed("abc");
    r.u->service(true);
    EXPECT_EQ(r.line->reads(), 0);
    EXPECT_EQ(r.in(kLsr) & kLsrDataReady, 0);
    EXPECT_EQ(r.in(kData), 0);  // a probe's read takes nothing
    r.out(kMcr, kMcrDtr | kMcrRts);
    r.u->service(true);
    EXPECT_EQ(r.in(kData), 'a');  // no FIFO: one byte at a time
    EXPECT_EQ(r.line->unread(), 2u);
}

TEST(Uart, FifoTakesSixteenBytesAndNoMore) {
    UartRig r;
    r.out(kFcr, kFcrOpen);
    r.out(kMcr, kMcrOpen);
    std::string fed(40, 'x');
    for (size_t i = 0; i < fed.size(); ++i) fed[i] = char('A' + i % 26);
    r.line->feed(fed);
    r.u->service(true);
    r.u->service(true);
    EXPECT_EQ(r.u->received(), 16u);
    EXPECT_EQ(r.line->unread(), 24u);
    std::string got;  // read on the card itself: no machine step pulls more meanwhile
    while (r.u->readRegister(kLsr) & kLsrDataReady) got.push_back(char(r.u->readRegister(kData)));
    EXPECT_EQ(got, fed.substr(0, 16));
    EXPECT_EQ(r.u->readRegister(kData), uint8_t(fed[15]));  // empty: the last byte again
    EXPECT_EQ(r.u->readRegister(kLsr) & kLsrOverrun, 0);
}

TEST(Uart, ReceiveInterruptNeedsEnableAndOut2) {
    UartRig r;
    r.out(kFcr, kFcrOpen);
    r.out(kMcr, kMcrDtr | kMcrRts);
    r.out(kIer, kIerReceive);
    r.line->feed("z");
    r.u->service(true);
    EXPECT_EQ(r.in(kIir), kIirReceive | kIirFifoOn);
    EXPECT_FALSE(r.irqLine());  // OUT2 down: the card's output does not reach the 8259
    r.out(kMcr, kMcrOpen);
    EXPECT_TRUE(r.irqLine());
    EXPECT_EQ(r.in(kData), 'z');
    EXPECT_FALSE(r.irqLine());
    EXPECT_EQ(r.in(kIir), kIirNone | kIirFifoOn);
}

TEST(Uart, TransmitHoldsTheByteWhileTheLineRefuses) {
    UartRig r;
    r.line->setWriteRoom(1);
    r.out(kData, 'a');
    EXPECT_NE(r.in(kLsr) & kLsrThrEmpty, 0);
    r.out(kData, 'b');
    EXPECT_EQ(r.in(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), 0);
    r.u->service(true);
    EXPECT_EQ(r.in(kLsr) & kLsrThrEmpty, 0);
    r.line->unlimitedWriteRoom();
    r.u->service(true);
    EXPECT_NE(r.in(kLsr) & kLsrThrEmpty, 0);
    EXPECT_EQ(r.line->sent(), "ab");
}

TEST(Uart, BytesGoStraightIntoTheLinesWindowOnlyWhileNothingElseChanges) {
    UartRig r;
    r.line->useWindow(4);
    uint64_t before = r.machine.portAccesses();
    for (char c : std::string("hello world")) r.out(kData, uint8_t(c));
    EXPECT_EQ(r.machine.portAccesses() - before, 11u);
    EXPECT_EQ(r.in(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty);  // bytes still in the line
    r.u->service(true);
    EXPECT_EQ(r.in(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty | kLsrTxEmpty);
    EXPECT_EQ(r.line->sent(), "hello world");

    // With the write log on, every byte is a register write again.
    r.u->recordWrites(true);
    for (char c : std::string("abc")) r.out(kData, uint8_t(c));
    EXPECT_EQ(r.u->writes().size(), 3u);
    r.u->recordWrites(false);
    // The divisor latch open: base + 0 is the divisor, nothing is sent.
    r.out(kData, 'x');  // the transmitter busy again
    r.out(kLcr, kLcrDlab);
    r.out(kData, 0x06);
    r.out(kLcr, 0x03);
    EXPECT_EQ(r.u->divisor(), 6);
    // The transmit interrupt on: each byte clears and raises it as the chip does.
    r.out(kMcr, kMcrOpen);
    r.out(kIer, kIerTransmit);
    EXPECT_EQ(r.in(kIir), kIirTransmit);
    r.out(kData, 'y');
    EXPECT_EQ(r.in(kIir), kIirTransmit);
    r.u->service(true);
    EXPECT_EQ(r.line->sent(), "hello worldabcxy");
}

TEST(Uart, TransmitInterruptWhenHoldingRegisterEmpties) {
    UartRig r;
    r.out(kMcr, kMcrOpen);
    r.out(kIer, kIerTransmit);
    EXPECT_EQ(r.in(kIir), kIirTransmit);  // raised at once: THR is empty
    EXPECT_EQ(r.in(kIir), kIirNone);      // and cleared by reading it
    r.line->setWriteRoom(0);
    r.out(kData, 'q');
    EXPECT_EQ(r.in(kIir), kIirNone);
    r.line->unlimitedWriteRoom();
    r.u->service(true);
    EXPECT_EQ(r.in(kIir), kIirTransmit);
}

TEST(Uart, ModemStatusFollowsTheLineWithDeltas) {
    UartRig r;
    EXPECT_EQ(r.in(kMsr), kMsrCts | kMsrDsr | kMsrDcd);
    r.line->setRinging(true);
    EXPECT_EQ(r.in(kMsr), kMsrCts | kMsrDsr | kMsrDcd | kMsrRi);
    r.line->setRinging(false);
    r.line->setClearToSend(false);
    EXPECT_EQ(r.in(kMsr), kMsrDsr | kMsrDcd | kMsrTeri | kMsrDeltaCts);
    r.line->hangUp();
    EXPECT_EQ(r.in(kMsr), kMsrDeltaDsr | kMsrDeltaDcd);
    EXPECT_EQ(r.in(kMsr), 0);  // deltas are cleared by reading
}

// The hang-up request is the UART's to show: DCD reads low while it stands and
// high again once it is taken, whether the status is latched or not.
TEST(Uart, HangupRequestReadsAsLostCarrierWhileItStands) {
    for (bool steady : {false, true}) {
        UartRig r;
        if (steady) r.line->holdStatusSteady();
        r.out(kMcr, kMcrOpen);
        r.in(kMsr);  // the deltas of the first look read away
        ASSERT_NE(r.in(kMsr) & kMsrDcd, 0);
        EXPECT_EQ(r.machine.readShortcut(0x3FE) != nullptr, steady);
        r.machine.requestHangup();
        EXPECT_EQ(r.in(kMsr) & kMsrDcd, 0) << "steady " << steady;
        r.machine.serviceDevices(false);
        EXPECT_EQ(r.in(kMsr) & kMsrDcd, 0) << "a service while it stands, steady " << steady;
        r.machine.takeHangupRequest();
        EXPECT_NE(r.in(kMsr) & kMsrDcd, 0) << "taken, steady " << steady;
    }
}

TEST(Uart, ModemStatusInterrupt) {
    UartRig r;
    r.out(kMcr, kMcrOpen);
    r.out(kIer, kIerModemStatus);
    r.in(kMsr);
    EXPECT_FALSE(r.irqLine());
    r.line->hangUp();
    r.u->service(false);
    EXPECT_TRUE(r.irqLine());
    EXPECT_EQ(r.in(kIir), kIirModemStatus);
    r.in(kMsr);
    EXPECT_FALSE(r.irqLine());
}

TEST(Uart, LoopbackTurnsTransmitIntoReceive) {
    UartRig r;
    r.out(kMcr, kMcrLoop | kMcrDtr | kMcrOut2);
    r.out(kData, 0x55);
    EXPECT_EQ(r.in(kData), 0x55);
    EXPECT_EQ(r.in(kMsr) & 0xF0, kMsrDsr | kMsrDcd);
    EXPECT_TRUE(r.line->sent().empty());
}

TEST(Uart, FifoControlClearsAndSwitches) {
    UartRig r;
    r.out(kFcr, kFcrOpen);
    r.out(kMcr, kMcrOpen);
    r.line->feed("12345");
    r.u->service(true);
    EXPECT_EQ(r.u->received(), 5u);
    r.out(kFcr, kFcrOpen | kFcrClearReceive);
    EXPECT_EQ(r.u->received(), 0u);
    r.out(kFcr, 0x00);
    EXPECT_FALSE(r.u->fifoEnabled());
    EXPECT_EQ(r.in(kIir), kIirNone);
}

TEST(Uart, RecordsRegisterWrites) {
    UartRig r;
    r.u->recordWrites(true);
    r.out(kLcr, kLcrDlab);
    r.out(kData, 12);
    r.out(kLcr, 3);
    std::vector<Uart::RegisterWrite> want = {{kLcr, 0x80, false}, {kData, 12, true}, {kLcr, 3, true}};
    EXPECT_EQ(r.u->writes(), want);
}

// A UART with a socket behind it, the door's usual line (its status stands still,
// so the UART latches it); sv[1] is the caller's end.
struct SocketUart {
    int sv[2] = {-1, -1};
    FakeClock clock;
    Machine m{clock};
    FdLine* line = nullptr;
    std::unique_ptr<Uart> uart;
    SocketUart() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        FdLineSetup setup;
        setup.readFd = setup.writeFd = sv[0];
        auto owned = std::make_unique<FdLine>(std::move(setup));
        line = owned.get();
        uart = std::make_unique<Uart>(m, 0x3F8, 4, std::move(owned));
    }
    ~SocketUart() {
        uart.reset();
        for (int fd : sv)
            if (fd >= 0) close(fd);
    }
    void hangUp() {
        close(sv[1]);
        sv[1] = -1;
    }
};

TEST(Uart, AsksForTheLineDescriptorsOnlyWhenItCanUseThem) {
    SocketUart r;
    Machine& m = r.m;
    Uart& u = *r.uart;
    int* sv = r.sv;
    std::vector<WaitFd> fds;
    u.pollFds(fds);
    EXPECT_TRUE(fds.empty());  // RTS down: nothing wanted from the line
    m.outp(0x3FC, kMcrOpen);
    m.outp(0x3FA, kFcrOpen);
    u.pollFds(fds);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_EQ(fds[0].fd, sv[0]);
    EXPECT_EQ(fds[0].events, wait::kIn);
    ASSERT_EQ(write(sv[1], "0123456789abcdefXYZ", 19), 19);
    u.service(true);
    fds.clear();
    u.pollFds(fds);
    EXPECT_TRUE(fds.empty());  // FIFO full: the rest waits in the line
    EXPECT_EQ(m.inp(0x3F8), '0');
    fds.clear();
    u.pollFds(fds);
    EXPECT_EQ(fds.size(), 1u);
}

// The shortcuts' guards: each case below fails when the guard it names is taken
// out (the checking build also stops at the first shortcut answer the model
// would not give).

// A socket that finds its far end gone inside a THR write tells its UART then:
// the very next modem status read shows the carrier lost, so nothing more goes
// to the screen as if sent.
TEST(UartShortcuts, ALineThatFindsItsFarEndGoneTellsItsUartAtOnce) {
    SocketUart r;
    Machine& m = r.m;
    FdLine* line = r.line;
    m.outp(0x3FC, kMcrOpen);
    m.outp(0x3FA, kFcrOpen);
    Machine::PortRef thr = m.portRef(0x3F8), msr = m.portRef(0x3FE);
    ASSERT_NE(m.inp(msr) & kMsrDcd, 0);
    ASSERT_NE(m.readShortcut(0x3FE), nullptr) << "a socket's status is latched";
    r.hangUp();
    size_t sent = 0;
    for (; sent < 1000000 && line->carrier(); ++sent) {
        m.outp(thr, uint8_t('a' + sent % 26));
        if (!line->carrier()) break;
        EXPECT_NE(m.inp(msr) & kMsrDcd, 0);
    }
    ASSERT_FALSE(line->carrier()) << "the closed socket was never found out";
    EXPECT_EQ(m.inp(msr) & kMsrDcd, 0) << "the carrier still read as up after byte " << sent;
}

// Loopback turns a THR write into a received byte: never a shortcut to the line,
// even while the line's window is open and the transmitter busy.
TEST(UartShortcuts, LoopbackIsNeverAShortcutToTheLine) {
    UartRig r;
    r.line->useWindow(64);
    Machine::PortRef thr = r.machine.portRef(0x3F8);
    r.machine.outp(thr, 'a');  // the transmitter busy: the plain case
    ASSERT_EQ(r.line->pending(), 1u);
    r.out(kMcr, kMcrLoop | kMcrDtr | kMcrRts);
    r.out(kFcr, kFcrOpen);
    r.machine.outp(thr, 'b');
    EXPECT_EQ(r.line->pending(), 1u) << "a looped byte reached the line";
    EXPECT_EQ(r.in(kData), 'b');
}

// A hang-up request drops every latched status at once: the carrier test right
// after it reads the lost carrier, on a line whose status is latched.
TEST(UartShortcuts, AHangupRequestIsSeenByTheNextLatchedRead) {
    SocketUart r;
    Machine& m = r.m;
    Machine::PortRef msr = m.portRef(0x3FE);
    ASSERT_NE(m.inp(msr) & kMsrDcd, 0);
    ASSERT_NE(m.readShortcut(0x3FE), nullptr);
    m.requestHangup();
    EXPECT_EQ(m.inp(msr) & kMsrDcd, 0);
}

// The send route does a byte's three accesses at once only while each one would
// go by its shortcut: a hang-up request, a raised IRQ line, a boundary that would
// attend, or a line that cannot take the byte send it the long way.
TEST(UartShortcuts, TheSendRouteClosesWheneverAnAccessWouldNotGoByItsShortcut) {
    SocketUart r;
    Machine& m = r.m;
    m.outp(0x3FC, kMcrOpen);
    m.outp(0x3FA, kFcrOpen);
    Machine::PortRef thr = m.portRef(0x3F8), lsr = m.portRef(0x3FD), msr = m.portRef(0x3FE);
    m.setSendRoute(msr, kMsrDcd | kMsrCts, lsr, kLsrThrEmpty, thr);
    m.inp(msr);
    m.outp(thr, 'a');  // the transmitter busy: THR writes go straight to the line
    for (int i = 0; i < 300; ++i) m.step();  // past the next attend
    for (int i = 0; i < int(Machine::kServiceEvery) && !m.sendOnRoute('b'); ++i) m.step();
    uint64_t accesses = m.portAccesses();
    ASSERT_TRUE(m.sendOnRoute('c')) << "the usual case goes by the route";
    EXPECT_EQ(m.portAccesses(), accesses + 3) << "three accesses, counted";
    EXPECT_EQ(r.line->pending(), 3u);

    m.setIrqLine(3, true);  // another device's line up: it is served at the next boundary
    EXPECT_FALSE(m.sendOnRoute('d'));
    m.setIrqLine(3, false);
    for (int i = 0; i < int(Machine::kServiceEvery) && !m.sendOnRoute('d'); ++i) m.step();
    ASSERT_EQ(r.line->pending(), 4u) << "open again once the line is down and served";
    m.requestHangup();
    EXPECT_FALSE(m.sendOnRoute('d')) << "after a hang-up request the carrier test must look";
    EXPECT_EQ(m.inp(msr) & kMsrDcd, 0);
    m.clearSendRoute();
    EXPECT_FALSE(m.sendOnRoute('d'));
    EXPECT_EQ(r.line->pending(), 4u);
}

TEST(Uart, RandomRegisterTrafficKeepsTheChipsInvariants) {
  for (size_t window : {size_t(0), size_t(7)}) {  // bytes through the line's window too
    SCOPED_TRACE(window);
    UartRig r;
    r.line->useWindow(window);
    std::mt19937 rng(1234);
    uint8_t lcr = 0, mcr = 0;
    size_t dataWrites = 0, fed = 0, taken = 0, sentBefore = 0, latchedReads = 0;
    for (int i = 0; i < 20000; ++i) {
        uint16_t off = uint16_t(rng() % 8);
        if (rng() % 5 == 0) {
            std::string bytes(rng() % 20, char(rng()));
            r.line->feed(bytes);
            fed += bytes.size();
        }
        if (rng() % 2) {
            uint8_t v = uint8_t(rng());
            bool dlab = lcr & uart::kLcrDlab;
            if (off == uart::kLcr) lcr = v;
            if (off == uart::kMcr) mcr = v;
            if (off == uart::kData && !dlab) ++dataWrites;
            r.out(off, v);
        } else {
            bool dlab = lcr & uart::kLcrDlab;
            uint8_t v = r.in(off);
            if (off == uart::kIir) {
                uint8_t id = v & 0x0F;
                EXPECT_TRUE(id == 0x01 || id == 0x00 || id == 0x02 || id == 0x04 || id == 0x06) << int(v);
                EXPECT_TRUE((v & 0xC0) == 0 || (v & 0xC0) == 0xC0) << int(v);
                EXPECT_EQ(v & 0x30, 0) << int(v);
            }
            if (off == uart::kLsr && (v & uart::kLsrTxEmpty)) {
                EXPECT_TRUE(v & uart::kLsrThrEmpty) << int(v);
            }
            if (off == uart::kData && !dlab) ++taken;
        }
        if (rng() % 50 == 0) r.u->service(rng() % 2);
        if (rng() % 7 == 0) r.line->setWriteRoom(rng() % 3);  // the line refuses now and then
        if (rng() % 7 == 0) r.line->unlimitedWriteRoom();
        // A register the machine answers without asking the UART answers as the
        // UART itself would (and reading it there changes nothing).
        for (uint16_t reg : {uart::kLsr, uart::kMsr}) {
            const uint8_t* latched = r.machine.readShortcut(uint16_t(0x3F8 + reg));
            if (latched) {
                ++latchedReads;
                EXPECT_EQ(int(*latched), int(r.u->readRegister(reg))) << "register " << reg << " at " << i;
            }
        }
        // The IRQ line rises only through OUT2, and never in loopback.
        if (r.irqLine()) {
            EXPECT_TRUE(mcr & uart::kMcrOut2);
            EXPECT_FALSE(mcr & uart::kMcrLoop);
        }
        // Nothing reaches the caller but what was written to the data register.
        EXPECT_LE(r.line->sent().size(), dataWrites);
        EXPECT_GE(r.line->sent().size(), sentBefore);
        sentBefore = r.line->sent().size();
        EXPECT_LE(r.line->unread(), fed);
    }
    EXPECT_GT(taken, 0u);
    EXPECT_GT(latchedReads, 1000u);
  }
}

}  // namespace
}  // namespace morvath
