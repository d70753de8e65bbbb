// The serial driver against the machine: register writes, the 8259, vectors,
// the receive ring and the waits of a send, with a caller played in memory.
#include <gtest/gtest.h>

#include "drivers/console.h"
#include "drivers/serial.h"
#include "pc/bios/keyboard.h"
#include "host/lines/memory_line.h"
#include "pc/machine/uart.h"
#include "session/door.h"
#include "startup/initdoor.h"
#include "startup/readers.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using namespace uart;
using W = Uart::RegisterWrite;

// The first UART added is the one that line and uart point to, and addUart leaves both alone for
// later ones. The machine side owns the Uart and the Uart owns its MemoryLine, so these raw
// pointers hold only as long as t lives.
struct Rig {
    test::TestDoor t;
    MemoryLine* line = nullptr;
    Uart* uart = nullptr;

    explicit Rig(uint16_t base = 0x3F8, int irq = 4) { addUart(base, irq); }
    Uart& addUart(uint16_t base, int irq) {
        // The raw pointer is taken before the line is moved into the Uart, since l is empty
        // afterwards. Recording starts before the driver has touched the chip, so writes() shows
        // what the driver did from its first access on.
        auto l = std::make_unique<MemoryLine>();
        MemoryLine* raw = l.get();
        Uart& u = t.pc->adopt(std::make_unique<Uart>(t.pc->machine, base, irq, std::move(l)));
        u.recordWrites(true);
        if (!uart) {
            uart = &u;
            line = raw;
        }
        return u;
    }
    Door& d() { return *t.door; }
    Machine& m() { return t.pc->machine; }
    ComState& com() { return t.door->com; }
    FarPtr vec(uint8_t n) { return m().memory().vector(n); }
    uint8_t mask() { return m().pic().mask(); }
    // The defaults suit port 0, which takes its IRQ and base from the driver itself, so zeros do
    // for both. The result is COMOPEN's own: 0 when opened, 1 when refused.
    int16_t open(int16_t port = 0, uint16_t rate = 2400, int16_t irq = 0, uint16_t base = 0) {
        return COMOPEN(d(), port, rate, irq, base);
    }
    // Takes n bytes as the door's input loops do: COMEMPTY, COMGETC, or give the time slice away.
    std::string take(size_t n) {
        std::string got;
        // Counts the idles of the whole call, not those since the last byte. When a byte is lost
        // the loop gives up after 100000 of them and returns what it has, so the caller's
        // comparison fails instead of the test hanging.
        int idles = 0;
        while (got.size() < n && idles < 100000) {
            if (COMEMPTY(d()) == 0) {
                got.push_back(char(COMGETC(d())));
            } else {
                m().idle(1);
                ++idles;
            }
        }
        return got;
    }
};

// ---- opening, closing, the 8259 and the vectors ----

TEST(SerialDriver, OpenWritesFifoModemControlAndInterruptEnable) {
    Rig r;
    uint8_t maskBefore = r.mask();
    FarPtr oldVector{0x1234, 0x5678};
    r.m().memory().setVector(0x0C, oldVector);

    ASSERT_EQ(r.open(0, 2400, 9, 0x1234), 0);  // port 0: IRQ and base arguments ignored
    // The third field of a recorded write tells whether the divisor latch was open when the write
    // came; it is false throughout here. 0x0B raises DTR, RTS and OUT2, and the interrupt enable
    // comes last, when the rest of the chip is set up.
    std::vector<W> want = {{kFcr, 0xC1, false}, {kMcr, 0x0B, false}, {kIer, 0x01, false}};
    EXPECT_EQ(r.uart->writes(), want);
    // IRQ 4 is bit 4 of the 8259 mask: 0xEF clears it to let the interrupt through and 0x10 sets
    // it again on close. Its vector is 8 + 4 = 0x0C.
    EXPECT_EQ(r.mask(), maskBefore & 0xEF);
    EXPECT_EQ(r.vec(0x0C), r.com().isrAddress);
    EXPECT_EQ(r.com().oldVector, oldVector);
    EXPECT_EQ(r.com().openCount, 1);

    r.uart->clearWrites();
    COMCLOSE(r.d());
    want = {{kIer, 0x00, false}, {kFcr, 0x00, false}};
    EXPECT_EQ(r.uart->writes(), want);
    // Closing masks IRQ 4 whatever its bit was before the open, while the vector goes back to
    // exactly the value found there.
    EXPECT_EQ(r.mask(), maskBefore | 0x10);
    EXPECT_EQ(r.vec(0x0C), oldVector);
    EXPECT_EQ(r.uart->mcr(), 0x0B);  // DTR, RTS and OUT2 stay up
    EXPECT_TRUE(r.line->dtr());
    EXPECT_TRUE(r.line->rts());
    EXPECT_TRUE(r.line->carrier());
}

TEST(SerialDriver, PortTable) {
    struct Case {
        int16_t port, irq;
        uint16_t base;
        uint16_t uartBase;
        int uartIrq;
        uint8_t vector, unmask;
    };
    // Ports 0 and 1 have a fixed base and IRQ, so their rows pass arguments that disagree with
    // where the UART sits and must still find it. Ports 2 and 3 use what they are given. The
    // vector is 8 + IRQ and the mask loses one bit: IRQ 5 gives 0x0D and 0xFF - 0x20 = 0xDF.
    const Case cases[] = {
        {0, 5, 0x2E8, 0x3F8, 4, 0x0C, 0xEF}, {1, 7, 0x3E8, 0x2F8, 3, 0x0B, 0xF7},
        {2, 5, 0x3E8, 0x3E8, 5, 0x0D, 0xDF}, {3, 2, 0x2E8, 0x2E8, 2, 0x0A, 0xFB},
        {2, 7, 0x2E8, 0x2E8, 7, 0x0F, 0x7F}, {3, 6, 0x3E8, 0x3E8, 6, 0x0E, 0xBF},
    };
    for (const Case& c : cases) {
        test::TestDoor t;
        auto& u = t.pc->adopt(
            std::make_unique<Uart>(t.pc->machine, c.uartBase, c.uartIrq, std::make_unique<MemoryLine>()));
        // With every IRQ masked first, the mask after the open shows that exactly one bit was
        // cleared.
        t.pc->machine.outp(Pic::kMaskPort, 0xFF);
        ASSERT_EQ(COMOPEN(*t.door, c.port, 9600, c.irq, c.base), 0) << "port " << c.port;
        EXPECT_EQ(t.door->com.uartBase, c.uartBase);
        EXPECT_EQ(t.door->com.irqVector, c.vector);
        EXPECT_EQ(t.pc->machine.pic().mask(), c.unmask);
        EXPECT_EQ(t.pc->machine.memory().vector(c.vector), t.door->com.isrAddress);
        EXPECT_EQ(u.ier(), kIerReceive);
    }
}

TEST(SerialDriver, RefusedOpensTouchNothing) {
    struct Case {
        int16_t port, irq;
        uint16_t base;
    };
    // The port must be 0 to 3 and a given IRQ 2 to 7; 1 and 8 lie just outside. Those rows name a
    // base where a UART does answer, so only the IRQ can be the reason for the refusal.
    const Case cases[] = {{4, 4, 0x3F8}, {-1, 4, 0x3F8}, {2, 1, 0x3F8}, {2, 8, 0x3F8},
                          {3, 1, 0x2F8}, {3, 8, 0x2F8}, {2, 4, 0x2E8}};  // last: no UART there
    for (const Case& c : cases) {
        Rig r;
        // Gives the port 3 rows a UART at their base of 0x2F8.
        r.addUart(0x2F8, 3);
        std::vector<FarPtr> vectors;
        // Vectors 8 to 15 belong to IRQ 0 to 7, so a hook left on any line of the 8259 would show.
        for (int v = 8; v < 16; ++v) vectors.push_back(r.vec(uint8_t(v)));
        uint8_t mask = r.mask();
        EXPECT_EQ(r.open(c.port, 2400, c.irq, c.base), 1) << "port " << c.port << " irq " << c.irq;
        EXPECT_TRUE(r.uart->writes().empty());
        EXPECT_EQ(r.mask(), mask);
        for (int v = 8; v < 16; ++v) EXPECT_EQ(r.vec(uint8_t(v)), vectors[size_t(v - 8)]);
        EXPECT_EQ(r.com().openCount, 0);
        COMCLOSE(r.d());  // still closed: nothing to give back
        EXPECT_EQ(r.mask(), mask);
    }
}

TEST(SerialDriver, ProbeFindsNoUartWhereNoneIsMapped) {
    Rig r;
    // COMPROBE works from the register addresses in ComState, which COMOPEN would normally have
    // filled in. They are set by hand here: the line status register at base + 5 and the line
    // control register at base + 3. It returns 1 for no UART and 0 for one found.
    r.com().regData = 0x3E8;
    r.com().regLsr = 0x3ED;
    r.com().regLcr = 0x3EB;
    EXPECT_EQ(COMPROBE(r.d()), 1);
    r.com().regData = 0x3F8;
    r.com().regLsr = 0x3FD;
    r.com().regLcr = 0x3FB;
    EXPECT_EQ(COMPROBE(r.d()), 0);
}

TEST(SerialDriver, CloseWhileClosedDoesNothing) {
    Rig r;
    uint8_t mask = r.mask();
    FarPtr v = r.vec(0x0C);
    COMCLOSE(r.d());
    EXPECT_TRUE(r.uart->writes().empty());
    EXPECT_EQ(r.mask(), mask);
    EXPECT_EQ(r.vec(0x0C), v);
}

// ---- line parameters ----

TEST(SerialDriver, Divisors) {
    struct Case {
        uint16_t rate;
        uint8_t dll, dlm;
    };
    // The divisor is 115200 / rate, rounded down: 2400 gives 48 = 0x30, 300 gives 384 = 0x180, and
    // 2 gives 57600 = 0xE100. 65535 still yields 1, so that line really runs at 115200.
    const Case cases[] = {{2400, 0x30, 0x00}, {9600, 12, 0}, {19200, 6, 0}, {38400, 3, 0},
                          {57600, 2, 0},      {300, 0x80, 0x01}, {65535, 1, 0}, {2, 0x00, 0xE1}};
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.open(0, c.rate), 0);
        r.uart->clearWrites();
        // COMPARAM takes no rate; it uses the one handed to COMOPEN.
        ASSERT_EQ(COMPARAM(r.d(), 0, 8), 0);
        // The order matters. With the latch open, the data and interrupt enable addresses reach
        // the two divisor bytes; the final line control write sets the format and closes the latch
        // in one go. Left open, the next byte sent would land in the divisor.
        std::vector<W> want = {{kLcr, 0x80, false}, {kData, c.dll, true}, {kIer, c.dlm, true},
                               {kLcr, 0x03, true}};
        EXPECT_EQ(r.uart->writes(), want) << "rate " << c.rate;
        EXPECT_EQ(r.line->formats().back().bitsPerSecond, 115200u / (c.dll | c.dlm << 8));
    }
}

TEST(SerialDriver, RateWithoutDivisorKeepsTheLineSpeed) {
    // Rate 0 would divide by zero, and rate 1 needs 115200, which does not fit the 16-bit divisor.
    // Neither opens the latch, so the only write is the format, made with the latch closed.
    for (uint16_t rate : {uint16_t(0), uint16_t(1)}) {
        Rig r;
        ASSERT_EQ(r.open(0, rate), 0);
        r.uart->clearWrites();
        ASSERT_EQ(COMPARAM(r.d(), 0, 8), 0);
        std::vector<W> want = {{kLcr, 0x03, false}};
        EXPECT_EQ(r.uart->writes(), want) << "rate " << rate;
        EXPECT_EQ(r.line->formats().back(), (LineFormat{0, 8, 'N', 1}));
    }
}

TEST(SerialDriver, StartupGivesFastRatesDivisorOne) {
    // 115200 and 65536 do not fit the 16-bit rate of COMOPEN; cut to 16 bits, 65536 would become 0
    // and look like no rate at all. Startup has to handle them before the open, and both end at
    // divisor 1, while a real 0 leaves the divisor unset.
    for (const char* rate : {"115200", "65536", "0"}) {
        Rig r;
        test::DropFile drop;
        drop.line(1) = "COM1:";
        drop.line(2) = rate;
        drop.line(5) = "N";
        r.t.writeStandardFiles(drop);
        // run returns -1 when the function comes back normally, and the exit status when it ends
        // the program.
        EXPECT_EQ(r.t.run([](Door& d) {
            READCNF(d, "MORVATH.CNF");
            INITDOOR(d);
        }),
                  -1);
        EXPECT_EQ(r.uart->divisor(), std::string(rate) == "0" ? 0 : 1) << rate;
    }
}

TEST(SerialDriver, LineFormats) {
    struct Case {
        int16_t parity, bits;
        int16_t result;
        int lcr;  // -1: nothing written
    };
    // The low two bits of the control value are bits - 5, and parity 1 adds 0x18: seven bits with
    // parity is 2 + 0x18 = 0x1A. Result 2 means the pair was refused before any register was
    // written, so the old format stays in force.
    const Case cases[] = {{0, 8, 0, 0x03}, {1, 7, 0, 0x1A}, {0, 5, 0, 0x00}, {1, 8, 0, 0x1B},
                          {2, 8, 2, -1},   {0, 9, 2, -1},   {0, 4, 2, -1},   {-1, 8, 2, -1},
                          {0x100, 0x108, 0, 0x03}};  // only the low bytes count
    for (const Case& c : cases) {
        Rig r;
        ASSERT_EQ(r.open(0, 9600), 0);
        r.uart->clearWrites();
        EXPECT_EQ(COMPARAM(r.d(), c.parity, c.bits), c.result) << c.parity << "," << c.bits;
        if (c.lcr < 0) {
            EXPECT_TRUE(r.uart->writes().empty());
        } else {
            ASSERT_FALSE(r.uart->writes().empty());
            EXPECT_EQ(r.uart->writes().back(), (W{kLcr, uint8_t(c.lcr), true}));
        }
    }
}

TEST(SerialDriver, ParamWithoutUartSaysSo) {
    Rig r;
    ASSERT_EQ(r.open(0, 9600), 0);
    // The ports vanish after a successful open, so COMPARAM has to look for the UART itself and
    // cannot rely on the open having found one.
    r.m().unmapPorts(0x3F8, 8);
    EXPECT_EQ(COMPARAM(r.d(), 0, 8), 1);
}

// A byte arriving while COMPARAM has the divisor latch open.
class LatchWatch : public PortDevice {
public:
    // Sits in the port map in place of the UART and passes each access on to it. It only borrows
    // the three objects, so they must outlive it.
    LatchWatch(Uart& u, MemoryLine& line, Machine& m) : u_(u), line_(line), m_(m) {}
    uint8_t read(uint16_t port) override { return u_.read(port); }
    void write(uint16_t port, uint8_t value) override {
        // The write goes through first, so the latch is really open when the byte arrives. A
        // handler running at that moment would read the divisor's low byte from the data port
        // instead of the K.
        u_.write(port, value);
        if (port == 0x3FB && (value & kLcrDlab) && !fed) {
            line_.feed("K");
            u_.service(true);  // the byte is in the UART and its interrupt is up
            fed = true;
            // Taken after the interrupt is raised: a handler that had already run would be counted
            // here, and the later check for one more acknowledgement would fail.
            eoisAtFeed = m_.pic().eoiCount();
        }
    }
    bool fed = false;
    int eoisAtFeed = 0;

private:
    Uart& u_;
    MemoryLine& line_;
    Machine& m_;
};

TEST(SerialDriver, ByteArrivingWhileTheLatchIsOpenIsKept) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    LatchWatch watch(*r.uart, *r.line, r.m());
    r.m().mapPorts(0x3F8, 8, &watch);
    ASSERT_EQ(COMPARAM(r.d(), 0, 8), 0);
    ASSERT_TRUE(watch.fed);
    EXPECT_EQ(r.uart->divisor(), 48);
    EXPECT_EQ(r.uart->lcr(), 0x03);
    EXPECT_EQ(r.take(1), "K");
    EXPECT_EQ(r.m().pic().eoiCount(), watch.eoisAtFeed + 1);  // handled once, after the latch closed
    EXPECT_EQ(COMEMPTY(r.d()), 1);
    // watch is destroyed before r, so the UART goes back into the port map while there is still a
    // valid device to replace.
    r.m().mapPorts(0x3F8, 8, r.uart);
}

// ---- receiving ----

TEST(SerialDriver, ReceivesThroughTheHandler) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    ASSERT_EQ(COMPARAM(r.d(), 0, 8), 0);
    int eois = r.m().pic().eoiCount();
    r.line->feed("hello, world");
    EXPECT_EQ(r.take(12), "hello, world");
    EXPECT_GT(r.m().pic().eoiCount(), eois);
    // Nothing may stay in service: the 8259 holds back further interrupts of that line and of
    // lower priority until the current one is acknowledged.
    EXPECT_EQ(r.m().pic().inService(), 0);
}

// A byte that came while the door was busy is in the ring when the wait would
// begin: the door is not put to sleep with it (up to a second at a prompt).
TEST(SerialDriver, AnIdleThatFindsInputBeforeItsWaitDoesNotWait) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    int waits = 0;
    // The callback runs only when the machine really waits, so it tells an idle that slept from
    // one that returned early with input.
    r.t.onIdle([&] { ++waits; });
    r.line->feed("k");
    r.m().idle(1000);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(COMGETC(r.d()), 'k');
    r.m().idle(1000);  // nothing came: this one waits
    EXPECT_EQ(waits, 1);
}

TEST(SerialDriver, TypedAheadBytesOverflowNothing) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    ASSERT_EQ(COMPARAM(r.d(), 0, 8), 0);
    std::string typed(5000, '\0');
    // The pattern repeats only every 251 bytes, so a byte lost, doubled or out of order shifts all
    // that follows and the comparison catches it.
    for (size_t i = 0; i < typed.size(); ++i) typed[i] = char(i * 7 % 251);
    r.line->feed(typed);
    for (int i = 0; i < 1000; ++i) r.m().idle(1);  // the door is busy elsewhere
    EXPECT_TRUE(r.com().receivePaused);
    // Adding the ring size before the remainder keeps the fill level right when ringIn has wrapped
    // below ringOut. Reception pauses at 2399 bytes; the UART then fills its 16-byte FIFO, and the
    // other 5000 - 2399 - 16 = 2585 bytes stay on the line, where nothing can overwrite them.
    EXPECT_EQ((r.com().ringIn + ComState::kRingSize - r.com().ringOut) % ComState::kRingSize, 2399);
    EXPECT_EQ(r.uart->received(), Uart::kFifoSize);
    EXPECT_EQ(r.line->unread(), 5000u - 2399 - 16);
    EXPECT_EQ(r.take(5000), typed);
    EXPECT_EQ(COMEMPTY(r.d()), 1);
    EXPECT_FALSE(r.com().receivePaused);
}

TEST(SerialDriver, FlushOfAFullRingLetsReceptionGoOn) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    // The a's fill the ring exactly, so the b's wait in the UART and on the line. The flush drops
    // only what is in the ring, and it must also lift the pause: the ring is empty afterwards, so
    // no COMGETC would come along to do it.
    r.line->feed(std::string(2399, 'a') + std::string(100, 'b'));
    for (int i = 0; i < 400; ++i) r.m().idle(1);
    ASSERT_TRUE(r.com().receivePaused);
    COMFLUSH(r.d());
    EXPECT_EQ(r.take(100), std::string(100, 'b'));
}

TEST(SerialDriver, GetOnEmptyRingTestsTheCarrierFirst) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    // With the carrier up, an empty ring gives -1 at once instead of waiting. With it gone, the
    // same call does not return but ends the program.
    EXPECT_EQ(COMGETC(r.d()), -1);
    r.line->hangUp();
    EXPECT_EQ(COMEMPTY(r.d()), 1);  // no carrier test there
    EXPECT_EQ(r.t.run([](Door& d) { COMGETC(d); }), kExitCarrierLost);
    EXPECT_NE(r.t.screenText().find("Lost Carrier!"), std::string::npos);
    EXPECT_EQ(r.com().openCount, 0);  // CARRIER closed the port
}

TEST(SerialDriver, PeekAny) {
    {
        Rig r;  // a local key beats a received byte, and nothing is taken
        ASSERT_EQ(r.open(0, 2400), 0);
        r.line->feed("x");
        r.take(0);
        r.m().idle(1);
        r.t.pressKey(keyWord(0x1E, 'a'));
        EXPECT_EQ(PEEKANY(r.d()), 'a');
        EXPECT_FALSE(r.t.pc->keyboard.empty());
        EXPECT_EQ(COMEMPTY(r.d()), 0);
        r.t.pc->keyboard.clear();
        EXPECT_EQ(PEEKANY(r.d()), 'x');
        EXPECT_EQ(COMGETC(r.d()), 'x');
        EXPECT_EQ(PEEKANY(r.d()), 0);
    }
    {
        Rig r;
        r.t.pressKey(keyWord(scan::kF5, 0));
        // A key without a character reads as 256 plus its scan code: F5 is 63, which makes 319.
        // The port is not open here, so the local keyboard works without it.
        EXPECT_EQ(PEEKANY(r.d()), 319);
    }
    {
        Rig r;  // a received NUL reads as nothing waiting
        ASSERT_EQ(r.open(0, 2400), 0);
        r.line->feed(std::string(1, '\0'));
        r.m().idle(1);
        EXPECT_EQ(COMEMPTY(r.d()), 0);
        // PEEKANY uses 0 for nothing waiting, so a received NUL cannot be told apart from it,
        // although COMEMPTY sees the byte.
        EXPECT_EQ(PEEKANY(r.d()), 0);
    }
    {
        Rig r;  // no carrier test in PEEKANY
        ASSERT_EQ(r.open(0, 2400), 0);
        r.line->hangUp();
        EXPECT_EQ(r.t.run([](Door& d) { PEEKANY(d); }), -1);
    }
}

// ---- sending ----

TEST(SerialDriver, SendsBytesInOrder) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    // The driver sends byte 255 once, as it is; any doubling for telnet is not its business.
    COMPUTS(r.d(), "ANSI \x1b[2J\xff");
    COMPUTC(r.d(), 7);
    COMPUTC(r.d(), 0x141);  // the low 8 bits
    EXPECT_EQ(r.line->sent(), "ANSI \x1b[2J\xff\x07\x41");
}

// Output dropped (a line that stalled while the door was ending) stays dropped
// on the lone-byte path too, which sends without the wait that checks it.
TEST(SerialDriver, DroppedOutputStaysDroppedForALoneByte) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    r.d().com.outputDropped = true;
    // One byte goes down the lone-byte path and two go down the ordinary one, so both have to
    // respect the flag.
    COMPUTS(r.d(), "x");
    COMPUTS(r.d(), "yz");
    EXPECT_EQ(r.line->sent(), "");
}

// A caller on COM1 whose line takes bytes through a window and whose status
// stands still: the door's bytes go by the send route, as on a socket.
struct RouteRig {
    test::TestDoor t;
    MemoryLine* line;
    RouteRig() {
        t.startSession(0);
        line = t.callerOnCom1();
        line->holdStatusSteady();
        line->useWindow(4096);
        DOOROUT(*t.door, 'a');  // to the UART: its transmitter busy after, the route open
    }
    Door& d() { return *t.door; }
};

// The route is COMCLOSE's to close: after it a byte reaches nobody, shown and
// sent or sent alone, though the line would still take it.
TEST(SerialDriver, TheRouteClosesWithThePort) {
    RouteRig r;
    DOOROUT(r.d(), 'b');
    ASSERT_TRUE(r.t.pc->machine.sendOnRoute('c')) << "the route stands";
    COMCLOSE(r.d());
    DOOROUT(r.d(), 'x');
    COMPUTS(r.d(), "y");
    COMPUTS(r.d(), "yz");
    COMPUTC(r.d(), 'w');
    EXPECT_EQ(r.line->sent(), "abc");
}

// Output dropped while the door was ending stays dropped when the line takes
// bytes again: by the byte path, the route, a text or the long way.
TEST(SerialDriver, DroppedOutputStaysDroppedWhenTheLineRecovers) {
    RouteRig r;
    beginClosingSends(r.d());
    r.line->setWriteRoom(0);
    r.t.onIdle([&] { r.t.clock.advanceMs(500); });
    EXPECT_EQ(r.t.run([](Door& d) { COMPUTS(d, "stalled"); }), -1);
    ASSERT_TRUE(r.d().com.outputDropped);
    r.line->unlimitedWriteRoom();
    r.t.pc->machine.serviceDevices(false);  // the UART hands on what it held
    r.t.pc->machine.outp(r.d().com.data, 'p');  // its transmitter busy again: the route stands
    DOOROUT(r.d(), 'x');
    COMPUTS(r.d(), "y");
    COMPUTS(r.d(), "yz");
    // The line itself is well again: once nothing is dropped, bytes go by the route.
    r.d().com.outputDropped = false;
    refreshBytePath(r.d());
    ASSERT_TRUE(r.t.pc->machine.sendOnRoute('q'));
    std::string sent = r.line->sent();
    EXPECT_EQ(sent.find_first_of("xyz"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 2), "pq");
}

// Local mode with the port open: one-byte output is the sysop's screen's alone,
// never the caller's by the byte path, byte after byte; and back on, the caller's.
TEST(SerialDriver, LocalModeWithThePortOpenSendsTheCallerNothing) {
    RouteRig r;
    ASSERT_TRUE(r.t.pc->machine.sendOnRoute('b')) << "the route stands";
    setLocalMode(r.d(), 1);
    for (char c : std::string("local only, byte by byte")) DOOROUT(r.d(), c);
    r.t.pc->machine.serviceDevices(false);
    EXPECT_EQ(r.line->sent(), "ab");
    EXPECT_EQ(r.t.row(0).substr(0, 25), "alocal only, byte by byte");
    setLocalMode(r.d(), 0);
    for (char c : std::string("both")) DOOROUT(r.d(), c);
    r.t.pc->machine.serviceDevices(false);
    EXPECT_EQ(r.line->sent(), "abboth");
}

// A program that hooks int 21h while the byte path stands gets every byte shown
// after: the path is DOS's entry's alone, and the hook closes it.
TEST(SerialDriver, HookingInt21hWhileTheBytePathStandsReachesTheHook) {
    RouteRig r;
    ASSERT_TRUE(r.t.pc->machine.sendOnRoute('b')) << "the route stands";
    for (char c : std::string("xy")) DOOROUT(r.d(), c);
    Memory& memory = r.t.pc->machine.memory();
    FarPtr dos = memory.vector(0x21);
    std::string seen;
    FarPtr hook = r.t.pc->machine.installRoutine(0x3000, [&](Regs& regs) {
        if ((regs.ax >> 8) == 0x06) seen += char(regs.dx & 0xFF);
    });
    memory.setVector(0x21, hook);
    for (char c : std::string("hooked")) DOOROUT(r.d(), c);
    EXPECT_EQ(seen, "hooked") << "a byte went past the hook";
    memory.setVector(0x21, dos);
    for (char c : std::string("back")) DOOROUT(r.d(), c);
    EXPECT_EQ(seen, "hooked");
    r.t.pc->machine.serviceDevices(false);
    EXPECT_NE(r.line->sent().find("back"), std::string::npos) << r.line->sent();
}

// A hang-up request while the byte path stands changes the route: the next
// one-byte output goes the model's way, finds the carrier lost and ends the door.
TEST(SerialDriver, AHangupRequestBetweenBytesEndsTheDoorAtTheNextByte) {
    RouteRig r;
    ASSERT_TRUE(r.t.pc->machine.sendOnRoute('b')) << "the route stands";
    for (char c : std::string("xyz")) DOOROUT(r.d(), c);
    r.t.pc->machine.requestHangup();
    EXPECT_EQ(r.t.run([](Door& d) {
        for (char c : std::string("after")) DOOROUT(d, c);
    }),
              int(kExitCarrierLost));
    EXPECT_EQ(r.line->sent().find("after"), std::string::npos) << r.line->sent();
}

TEST(SerialDriver, SendsWhileClosedDropTheBytes) {
    Rig r;
    COMPUTS(r.d(), "abc");
    COMPUTC(r.d(), 'd');
    EXPECT_TRUE(r.line->sent().empty());
    EXPECT_TRUE(r.uart->writes().empty());
}

// The carrier test cannot depend on there being a byte to send, or a door printing only empty
// texts would not notice that its caller has gone.
TEST(SerialDriver, EmptyTextStillTestsTheCarrier) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    r.line->hangUp();
    EXPECT_EQ(r.t.run([](Door& d) { COMPUTS(d, ""); }), kExitCarrierLost);
}

TEST(SerialDriver, SendWaitsForTheLineAndLosesNothing) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    // The line takes three bytes and then stalls with the text unfinished. The fifth wait frees
    // it, so the send must have kept its place to deliver the rest without a gap or a repeat.
    r.line->setWriteRoom(3);
    int waits = 0;
    r.t.onIdle([&] {
        if (++waits == 5) r.line->unlimitedWriteRoom();
    });
    std::string text = "a bulletin line\r\n";
    COMPUTS(r.d(), text);
    EXPECT_EQ(r.line->sent(), text);
    EXPECT_GE(waits, 5);
}

TEST(SerialDriver, WaitsEndWhenTheCallerHangsUp) {
    // A send can be held up in two places: before a byte while clear-to-send is down, and on a
    // transmitter that does not empty. The first lets nothing out; the second, with room for one
    // byte, lets out only the a.
    enum class Block { Cts, Transmitter };
    for (Block b : {Block::Cts, Block::Transmitter}) {
        Rig r;
        ASSERT_EQ(r.open(0, 2400), 0);
        if (b == Block::Cts)
            r.line->setClearToSend(false);
        else
            r.line->setWriteRoom(1);
        int waits = 0;
        r.t.onIdle([&] {
            if (++waits == 50) r.line->hangUp();
        });
        EXPECT_EQ(r.t.run([](Door& d) { COMPUTS(d, "abc"); }), kExitCarrierLost);
        // Exactly 50: the hangup is noticed right after the wait in which it happens, with no
        // further wait.
        EXPECT_EQ(waits, 50);
        EXPECT_EQ(r.line->sent(), b == Block::Cts ? "" : "a");
        EXPECT_NE(r.t.screenText().find("Lost Carrier!"), std::string::npos);
    }
}

TEST(SerialDriver, HangupRequestEndsAWaitingSend) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    r.line->setWriteRoom(0);
    int waits = 0;
    r.t.onIdle([&] {
        if (++waits == 3) r.m().requestHangup();
    });
    // The carrier stays up here; only the machine's hangup request can end the wait. Two bytes are
    // sent because the UART can hold the first even when the line takes nothing, so it is the
    // second that has to wait.
    EXPECT_EQ(r.t.run([](Door& d) { COMPUTC(d, 'x'); COMPUTC(d, 'y'); }), kExitCarrierLost);
}

TEST(SerialDriver, ModemLinesAndRing) {
    Rig r;
    ASSERT_EQ(r.open(0, 2400), 0);
    EXPECT_EQ(COMDCD(r.d()), 1);
    EXPECT_EQ(COMRING(r.d()), 0);
    r.line->setRinging(true);
    EXPECT_EQ(COMRING(r.d()), 1);
    r.line->setRinging(false);
    // Reading the modem status register clears its change bits, so the end of a ring is reported
    // once and the next call returns 0.
    EXPECT_EQ(COMRING(r.d()), 1);  // the trailing edge of the ring
    EXPECT_EQ(COMRING(r.d()), 0);
    COMDTR(r.d(), 0);
    EXPECT_FALSE(r.line->dtr());
    // Each call changes its own bit of 0x0B and keeps the others: dropping DTR leaves 0x0A, and
    // dropping RTS with DTR back up leaves 0x09. Losing OUT2 on the way would cut the UART off
    // from its interrupt line.
    EXPECT_EQ(r.uart->mcr(), 0x0A);
    COMDTR(r.d(), 0x100);  // only the low byte counts
    EXPECT_FALSE(r.line->dtr());
    COMDTR(r.d(), 1);
    COMRTS(r.d(), 0);
    EXPECT_TRUE(r.line->dtr());
    EXPECT_FALSE(r.line->rts());
    EXPECT_EQ(r.uart->mcr(), 0x09);
    r.line->hangUp();
    EXPECT_EQ(COMDCD(r.d()), 0);
}

}  // namespace
}  // namespace morvath

namespace morvath {
namespace {

// A device that ends the program from its service once armed (as the host's
// stop watch can, from inside any port access).
struct EndsTheProgram : Device {
    Pc& pc;
    bool armed = false;
    explicit EndsTheProgram(Pc& p) : pc(p) {}
    void service(bool) override {
        if (!armed) return;
        // Disarmed before the end, because closing the port makes port accesses of its own; a
        // device still armed would end the program again in the middle of that.
        armed = false;
        pc.dos.endProgram(kExitCarrierLost);
    }
};

TEST(SerialDriverEnd, AHandlerThatEndsTheProgramLeavesInterruptsOnAndTheIrqAcknowledged) {
    FakeClock clock;
    Machine m(clock);
    // The exception leaves through the machine's interrupt dispatch, past the point where a
    // handler would acknowledge the IRQ and return. The machine must do both itself, or the
    // shutdown that follows would run with interrupts off and IRQ 4 blocked.
    FarPtr handler = m.installRoutine(Machine::kDoorCodeSegment, [](Regs&) { throw ProgramEnd{4}; });
    m.memory().setVector(0x0C, handler);
    m.outp(Pic::kMaskPort, 0x00);
    // IRQ 4 goes through vector 0x0C, set above to the throwing routine, and the zero mask lets it
    // pass.
    m.setIrqLine(4, true);
    EXPECT_THROW(m.inp(0x80), ProgramEnd);  // the IRQ is taken at the next port access
    m.setIrqLine(4, false);
    EXPECT_TRUE(m.interruptsEnabled());
    EXPECT_EQ(m.pic().inService(), 0);
}

TEST(SerialDriverEnd, HoweverTheProgramEndsThePortIsGivenBack) {
    test::TestDoor t;
    test::DropFile drop;
    drop.line(1) = "COM1:";
    t.writeStandardFiles(drop);
    FarPtr before{0x1234, 0x5678};
    t.pc->machine.memory().setVector(0x0C, before);
    uint8_t maskBefore = t.pc->machine.pic().mask();
    t.adoptLine();
    auto& ender = t.pc->adopt(std::make_unique<EndsTheProgram>(*t.pc));
    // The end comes from a device's service rather than from the driver's own carrier test, so the
    // port has to be given back by the common way out of the program.
    t.onIdle([&] { ender.armed = true; });  // at the first prompt
    EXPECT_EQ(t.runNewsDoor(), kExitCarrierLost);
    EXPECT_EQ(t.pc->machine.pic().mask(), maskBefore | 0x10);  // IRQ 4 masked again
    EXPECT_EQ(t.pc->machine.memory().vector(0x0C), before);    // the vector given back
}

}  // namespace
}  // namespace morvath
