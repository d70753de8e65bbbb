#include "drivers/serial.h"

#include "drivers/carrier.h"
#include "session/door.h"

namespace morvath {

namespace {

Machine& pcOf(Door& d) { return d.pc.machine; }

uint16_t advance(const ComState& c, uint16_t p) {
    ++p;
    return p == c.ringEnd ? c.ringStart : p;
}

// Gives the rest of the time slice away while a send waits (multiplex 1680h).
void releaseTimeSlice(Door& d) {
    Regs r;
    r.ax = 0x1680;
    pcOf(d).intr(0x2F, r);
}

// CLI ... POPF: interrupts off for a moment, then as they were.
class InterruptsOff {
public:
    explicit InterruptsOff(Machine& m) : m_(m), were_(m.interruptsEnabled()) { m_.disableInterrupts(); }
    ~InterruptsOff() {
        if (were_) m_.enableInterrupts();
    }

private:
    Machine& m_;
    bool were_;
};

constexpr uint16_t kZeroFlag = 0x0040;

uint8_t unmaskFor(int irq) { return uint8_t(~(1u << irq)); }
uint8_t maskFor(int irq) { return uint8_t(1u << irq); }

// The service of a waiting send, once at a time.
void serviceWhileWaiting(Door& d) {
    ComState& c = d.com;
    if (!c.whileSendWaits || c.inSendWaitService || c.closing) return;
    struct Busy {
        Door& d;
        explicit Busy(Door& door) : d(door) {
            d.com.inSendWaitService = true;
            refreshBytePath(d);
        }
        ~Busy() {  // also when the service ends the program
            d.com.inSendWaitService = false;
            d.com.serviceOutputDropped = false;
            refreshBytePath(d);
        }
    } busy(d);
    c.whileSendWaits();
}

// Waits for CTS and for the transmitter, giving the time slice away meanwhile.
// The carrier is looked at after every wait: a dropped line ends the door here
// instead of holding it for ever. The wait has an end: a line that takes nothing
// for the stall limit has lost its caller, and one that stalls while the door is
// ending has the rest of the output dropped. False when the byte is not to be sent.
// msr: the modem status just read, if any.
bool waitToSend(Door& d, int msr = -1) {
    ComState& c = d.com;
    Machine& m = pcOf(d);
    int64_t began = -1, serviced = 0;
    for (;; msr = -1) {
        if (c.outputDropped || (c.inSendWaitService && c.serviceOutputDropped)) return false;
        uint8_t status = msr >= 0 ? uint8_t(msr) : carrierTest(d);
        if ((status & uart::kMsrCts) && (m.inp(c.lsr) & uart::kLsrThrEmpty)) return true;
        int64_t now = m.clock().monotonicMs();
        if (began < 0) began = serviced = now;
        // Ending, or sending from the service of a wait that is already stalled:
        // a few seconds, then the rest of that output goes nowhere.
        if ((c.closing || c.inSendWaitService) && now - began >= ComState::kClosingStallMs) {
            (c.closing ? c.outputDropped : c.serviceOutputDropped) = true;
            refreshBytePath(d);
            return false;
        }
        if (now - began >= ComState::kStallLimitMs) CARRIER(d);
        if (now - serviced >= ComState::kServiceIntervalMs) {
            serviceWhileWaiting(d);
            int64_t after = m.clock().monotonicMs();
            began += after - now;  // a chat or shell held from there is not the line's stall
            serviced = after;
            if (c.outputDropped || c.openCount == 0) return false;
        }
        releaseTimeSlice(d);
    }
}

}  // namespace

namespace {

// The UART's base and IRQ for the port (COM1 and COM2 fixed, COM3 and COM4 as
// given); false for a port or IRQ the driver has none for.
bool choosePort(ComState& c, int16_t port, int16_t irq, uint16_t base, int& useIrq) {
    switch (port) {
        case 0:
            c.uartBase = 0x3F8;
            useIrq = 4;
            return true;
        case 1:
            c.uartBase = 0x2F8;
            useIrq = 3;
            return true;
        case 2:
        case 3:
            if (irq < 2 || irq > 7) return false;
            c.uartBase = base;
            useIrq = irq;
            return true;
        default:
            return false;
    }
}

// The UART's register numbers, and the three a byte uses looked up on the bus once.
void nameRegisters(ComState& c, Machine& m) {
    c.regData = c.uartBase + uart::kData;
    c.regDivLow = c.uartBase + uart::kData;
    c.regDivHigh = c.uartBase + uart::kIer;
    c.regIer = c.uartBase + uart::kIer;
    c.regFcr = c.uartBase + uart::kFcr;
    c.regLcr = c.uartBase + uart::kLcr;
    c.regMcr = c.uartBase + uart::kMcr;
    c.regLsr = c.uartBase + uart::kLsr;
    c.regMsr = c.uartBase + uart::kMsr;
    c.data = m.portRef(c.regData);
    c.lsr = m.portRef(c.regLsr);
    c.msr = m.portRef(c.regMsr);
}

// The IRQ's vector kept and pointed at COMISR, through DOS.
void hookVector(ComState& c, Machine& m) {
    Regs get;
    get.ax = uint16_t(0x3500 | (c.irqVector & 0xFF));
    m.intr(0x21, get);
    c.oldVector = {get.es, get.bx};
    Regs set;
    set.ax = uint16_t(0x2500 | (c.irqVector & 0xFF));
    set.ds = c.isrAddress.segment;
    set.dx = c.isrAddress.offset;
    m.intr(0x21, set);
}

}  // namespace

int16_t COMOPEN(Door& d, int16_t port, uint16_t rate, int16_t irq, uint16_t base) {
    ComState& c = d.com;
    Machine& m = pcOf(d);

    {
        InterruptsOff cli(m);
        if (c.isrAddress == FarPtr{})
            c.isrAddress = m.installRoutine(Machine::kDoorCodeSegment, [&d](Regs&) { COMISR(d); });
    }

    c.portNumber = port;
    c.lineRate = rate;
    c.irqNumber = uint16_t(irq);
    c.baseArgument = base;

    c.ringStart = 0;
    c.ringEnd = ComState::kRingSize;
    c.ringIn = c.ringStart;
    c.ringOut = c.ringStart;
    c.receivePaused = false;

    int useIrq = 0;
    if (!choosePort(c, port, irq, base, useIrq)) return 1;
    c.irqVector = uint16_t(useIrq + 8);
    c.picUnmask = unmaskFor(useIrq);
    c.picMask = maskFor(useIrq);
    nameRegisters(c, m);

    if (COMPROBE(d)) return 1;

    hookVector(c, m);
    m.outp(c.regFcr, uart::kFcrOpen);
    m.outp(c.regMcr, uart::kMcrOpen);
    m.outp(c.regIer, uart::kIerReceive);
    m.outp(Pic::kMaskPort, uint8_t(m.inp(Pic::kMaskPort) & c.picUnmask));

    ++c.openCount;
    // A byte sent the usual way: the carrier test's MSR read, LSR's THR empty, the data write.
    m.setSendRoute(c.msr, uart::kMsrDcd | uart::kMsrCts, c.lsr, uart::kLsrThrEmpty, c.data);
    refreshBytePath(d);
    return 0;
}

int16_t COMPARAM(Door& d, int16_t parity, int16_t dataBits) {
    ComState& c = d.com;
    Machine& m = pcOf(d);
    int8_t p = int8_t(parity & 0xFF);
    int8_t bits = int8_t(dataBits & 0xFF);
    // Below five data bits or a negative parity there is no line format either.
    if (p > 1 || bits > 8 || p < 0 || bits < 5) return 2;
    if (COMPROBE(d)) return 1;

    uint8_t format = uint8_t(((p != 0) ? 0x18 : 0) + (bits - 5));
    // A rate of 0 or 1 has no divisor: the line keeps the speed it has (a locked port).
    bool setDivisor = c.lineRate > 1;
    uint16_t divisor = setDivisor ? uint16_t(0x1C200u / c.lineRate) : 0;

    // No receive interrupt may read base + 0 while it is the divisor latch: a
    // byte arriving now waits in the UART until the latch is closed again.
    InterruptsOff cli(m);
    if (setDivisor) {
        m.outp(c.regLcr, uart::kLcrDlab);
        m.outp(c.regDivLow, uint8_t(divisor & 0xFF));
        m.outp(c.regDivHigh, uint8_t(divisor >> 8));
    }
    m.outp(c.regLcr, format);
    return 0;
}

void COMCLOSE(Door& d) {
    ComState& c = d.com;
    Machine& m = pcOf(d);
    if (c.openCount == 0) return;
    m.clearSendRoute();
    m.outp(c.regIer, 0x00);
    m.outp(c.regFcr, 0x00);
    m.outp(Pic::kMaskPort, uint8_t(m.inp(Pic::kMaskPort) | c.picMask));
    Regs set;
    set.ax = uint16_t(0x2500 | (c.irqVector & 0xFF));
    set.ds = c.oldVector.segment;
    set.dx = c.oldVector.offset;
    m.intr(0x21, set);
    c.openCount = 0;  // closed again: later sends drop their bytes
    refreshBytePath(d);
}

void CARRCHK(Door& d) {
    if (d.com.openCount != 0)
        carrierTest(d);
    else if (pcOf(d).hangupRequested())  // no port: local mode, or before the port opens
        CARRIER(d);
}

void COMPUTC(Door& d, int16_t byte) {
    ComState& c = d.com;
    if (c.openCount == 0) return;
    // The carrier test's reading serves the first look at CTS.
    if (waitToSend(d, carrierTest(d))) pcOf(d).outp(c.data, uint8_t(byte & 0xFF));
}

void sendByteTheLongWay(Door& d, uint8_t b) {
    const ComState& c = d.com;
    if (c.openCount == 0) return;
    uint8_t msr = carrierTest(d);
    if (readyToSend(d, msr)) {
        pcOf(d).outp(c.data, b);
        return;
    }
    sendAfterCarrierTest(d, Text(1, char(b)), msr);
}

void sendAfterCarrierTest(Door& d, const Text& text, uint8_t msr) {
    ComState& c = d.com;
    Machine& m = pcOf(d);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        // After the first, a byte's carrier test, its look at CTS and THR and
        // its write are the send route's three accesses: a run of them at once.
        if (i > 0 && !c.outputDropped && !c.inSendWaitService) {
            size_t sent = m.sendRunOnRoute(bytes + i, text.size() - i);
            i += sent;
            if (i == text.size()) return;
        }
        if (i > 0) msr = carrierTest(d);
        // A lone byte comes here only when COMPUTS found it not ready: it waits.
        bool ready = text.size() > 1 && readyToSend(d, msr);
        if (!ready && !waitToSend(d, msr)) return;
        m.outp(c.data, uint8_t(text[i]));
    }
}

void checkBytePathAllowed(const Door& d) {
    if (!sendsTheUsualWay(d)) d.pc.machine.shortcutCheckFailed("the byte path open while the door's sends go another way");
}

void beginClosingSends(Door& d) { d.com.closing = true; }

int16_t COMGETC(Door& d) {
    ComState& c = d.com;
    CARRCHK(d);
    if (c.ringIn == c.ringOut) return -1;
    uint8_t b = c.ring[c.ringOut];
    c.ringOut = advance(c, c.ringOut);
    if (c.receivePaused) {  // there is room again: let the UART interrupt once more
        c.receivePaused = false;
        pcOf(d).outp(c.regIer, uart::kIerReceive);
    }
    return b;
}

uint16_t receiveWaiting(const Door& d) {
    const ComState& c = d.com;
    int n = int(c.ringIn) - int(c.ringOut);
    return uint16_t(n >= 0 ? n : n + (c.ringEnd - c.ringStart));
}

int16_t COMEMPTY(Door& d) { return d.com.ringIn == d.com.ringOut ? 1 : 0; }

int16_t PEEKANY(Door& d) {
    Regs r;
    r.ax = 0x0100;
    pcOf(d).intr(0x16, r);
    if (!(r.flags & kZeroFlag)) {
        if (r.al() != 0) return r.al();
        return int16_t(256 + r.ah());
    }
    const ComState& c = d.com;
    if (c.ringIn == c.ringOut) return 0;
    return c.ring[c.ringOut];
}

int16_t COMDCD(Door& d) { return (pcOf(d).inp(d.com.regMsr) & uart::kMsrDcd) ? 1 : 0; }

void COMFLUSH(Door& d) {
    ComState& c = d.com;
    c.ringIn = c.ringStart;
    c.ringOut = c.ringStart;
    if (c.receivePaused) {  // an empty ring has room: the UART may interrupt again
        c.receivePaused = false;
        pcOf(d).outp(c.regIer, uart::kIerReceive);
    }
}

int16_t COMRING(Door& d) {
    uint8_t msr = pcOf(d).inp(d.com.regMsr);
    return (msr & (uart::kMsrRi | uart::kMsrTeri)) ? 1 : 0;
}

static void setMcrBit(Door& d, uint8_t bit, int16_t on) {
    Machine& m = pcOf(d);
    uint8_t mcr = m.inp(d.com.regMcr);
    mcr = (on & 0xFF) ? uint8_t(mcr | bit) : uint8_t(mcr & ~bit);
    m.outp(d.com.regMcr, mcr);
}

void COMDTR(Door& d, int16_t on) { setMcrBit(d, uart::kMcrDtr, on); }
void COMRTS(Door& d, int16_t on) { setMcrBit(d, uart::kMcrRts, on); }

int16_t COMPROBE(Door& d) {
    Machine& m = pcOf(d);
    uint8_t rbr = m.inp(d.com.regData);
    uint8_t lsr = m.inp(d.com.regLsr);
    uint8_t lcr = m.inp(d.com.regLcr);
    return (rbr == 0xFF && lsr == 0xFF && lcr == 0xFF) ? 1 : 0;
}

void COMISR(Door& d) {
    ComState& c = d.com;
    Machine& m = pcOf(d);
    do {
        uint16_t next = advance(c, c.ringIn);
        if (next == c.ringOut) {
            // The ring is full: leave the byte in the UART and stop its receive
            // interrupt until the main line has taken some (COMGETC turns it back on).
            m.outp(c.regIer, 0x00);
            c.receivePaused = true;
            break;
        }
        c.ring[c.ringIn] = m.inp(c.data);
        c.ringIn = next;
    } while (m.inp(c.lsr) & uart::kLsrDataReady);
    m.outp(Pic::kCommandPort, Pic::kEoi);
}

}  // namespace morvath
