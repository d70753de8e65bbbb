#include "pc/machine/uart.h"

namespace morvath {

using namespace uart;

Uart::Uart(Machine& machine, uint16_t base, int irq, std::unique_ptr<Line> line)
    : machine_(machine),
      base_(base),
      irq_(irq),
      line_(std::move(line)),
      lsrRef_(machine.portRef(uint16_t(base + kLsr))),
      msrRef_(machine.portRef(uint16_t(base + kMsr))),
      thrRef_(machine.portRef(uint16_t(base + kData))) {
    machine_.mapPorts(base_, 8, this);
    line_->setListener(this);
    refreshLsr();
    refreshMsr();
}

Uart::~Uart() {
    line_->setListener(nullptr);
    if (asserted_) machine_.setIrqLine(irq_, false);
    machine_.unmapPorts(base_, 8);
    line_->release();
}

uint64_t Uart::shortcutState() const {
    auto bits = [](uint64_t v, int at) { return v << at; };
    return bits(ier_, 0) | bits(lcr_, 8) | bits(mcr_, 16) | bits(fifoOn_, 24) | bits(rxCount_, 25) |
           bits(overrun_, 30) | bits(thrFull_, 31) | bits(msrDelta_, 32) | bits(asserted_, 40) |
           bits(lineStatus(), 41) | bits(interruptId(), 49) | bits(msrKnown_ ? msrLines_ : 0, 56);
}

// ---- receive ----

void Uart::receiveByte(uint8_t b) {
    if (rxCount_ == rxCapacity()) {
        overrun_ = true;  // only loopback can get here: the line is read to the room there is
        return;
    }
    rx_[(rxHead_ + rxCount_) % kFifoSize] = b;
    ++rxCount_;
}

uint8_t Uart::takeReceived() {
    if (rxCount_ == 0) return rbr_;
    rbr_ = rx_[rxHead_];
    rxHead_ = (rxHead_ + 1) % kFifoSize;
    --rxCount_;
    return rbr_;
}

void Uart::pull() {
    if (!(mcr_ & kMcrRts) || (mcr_ & kMcrLoop)) return;
    size_t room = rxCapacity() - rxCount_;
    if (room == 0) return;
    uint8_t buf[kFifoSize];
    size_t n = line_->read(buf, room);
    for (size_t i = 0; i < n; ++i) receiveByte(buf[i]);
    lastLookFound_ = n > 0;
    // Less than there was room for: the line's own buffer is empty, and only a
    // poll that finds the descriptor readable makes another read worth it.
    readable_ = n == room;
    if (n > 0) machine_.noteInput();
}

// ---- transmit ----

void Uart::transmit(uint8_t b) {
    thrInterrupt_ = false;
    machine_.noteActivity();
    if (mcr_ & kMcrLoop) {
        receiveByte(b);
        thrInterrupt_ = true;
        return;
    }
    if (line_->put(b) == 1) {
        thrInterrupt_ = true;
        return;
    }
    // The line cannot take more now: the byte waits in THR and THRE reads 0.
    // A second byte written over it would be lost, as on the chip.
    thr_ = b;
    thrFull_ = true;
}

void Uart::retryTransmit() {
    if (line_->put(thr_) == 1) {
        thrFull_ = false;
        thrInterrupt_ = true;
    }
}

// ---- modem status ----

uint8_t Uart::modemStatusLines() {
    uint8_t lines;
    if (mcr_ & kMcrLoop) {
        lines = uint8_t(((mcr_ & kMcrRts) ? kMsrCts : 0) | ((mcr_ & kMcrDtr) ? kMsrDsr : 0) |
                        ((mcr_ & kMcrOut1) ? kMsrRi : 0) | ((mcr_ & kMcrOut2) ? kMsrDcd : 0));
    } else {
        ModemStatus s = line_->status();
        bool dcd = s.carrier && !machine_.hangupRequested();
        lines = uint8_t((s.clearToSend ? kMsrCts : 0) | (s.dataSetReady ? kMsrDsr : 0) |
                        (s.ringing ? kMsrRi : 0) | (dcd ? kMsrDcd : 0));
    }
    if (lines == msrLines_ && msrKnown_) return lines;
    if (msrKnown_) {
        uint8_t changed = lines ^ msrLines_;
        if (changed & kMsrCts) msrDelta_ |= kMsrDeltaCts;
        if (changed & kMsrDsr) msrDelta_ |= kMsrDeltaDsr;
        if ((msrLines_ & kMsrRi) && !(lines & kMsrRi)) msrDelta_ |= kMsrTeri;  // trailing edge
        if (changed & kMsrDcd) msrDelta_ |= kMsrDeltaDcd;
    }
    msrKnown_ = true;
    msrLines_ = lines;
    return lines;
}

// ---- interrupts ----

// LSR's read clears only an overrun (refreshLsr). MSR's read samples the line and
// clears the deltas, which changes nothing while none are pending and the line's
// status stands (or loopback makes it of MCR).
void Uart::refreshMsr() {
    bool steady = msrKnown_ && msrDelta_ == 0 && ((mcr_ & kMcrLoop) || line_->statusSteady());
    if (steady) {
        msrLatch_ = modemStatusLines();
        steady = msrDelta_ == 0;
    }
    machine_.setReadShortcut(msrRef_, steady ? &msrLatch_ : nullptr);
}

void Uart::setInterrupt(bool level) {
    asserted_ = level;
    machine_.setIrqLine(irq_, level);
}

// ---- line format ----

void Uart::pushFormat() {
    LineFormat f;
    uint16_t div = divisor();
    f.bitsPerSecond = divisorWritten_ && div != 0 ? kDivisorClock / div : 0;
    f.dataBits = 5 + (lcr_ & 0x03);
    f.stopBits = (lcr_ & 0x04) ? 2 : 1;
    if (!(lcr_ & 0x08))
        f.parity = 'N';
    else if (lcr_ & 0x20)
        f.parity = (lcr_ & 0x10) ? 'S' : 'M';  // stick parity
    else
        f.parity = (lcr_ & 0x10) ? 'E' : 'O';
    if (formatPushed_ && f == format_) return;
    format_ = f;
    formatPushed_ = true;
    line_->setFormat(f);
}

// ---- registers ----

uint8_t Uart::readRegister(uint16_t offset) {
    bool dlab = lcr_ & kLcrDlab;
    uint8_t v = 0;
    switch (offset) {
        case kData:
            if (dlab) return dll_;
            v = takeReceived();
            break;
        case kIer:
            return dlab ? dlm_ : ier_;
        case kIir:
            v = interruptId();
            if (v == kIirTransmit) thrInterrupt_ = false;  // reading the source clears it
            if (fifoOn_) v |= kIirFifoOn;
            break;
        case kLcr:
            return lcr_;
        case kMcr:
            return mcr_;
        case kLsr:
            v = lineStatus();
            overrun_ = false;
            refreshLsr();
            return v;  // no interrupt source changes
        case kMsr:
            v = uint8_t(modemStatusLines() | msrDelta_);
            msrDelta_ = 0;
            break;
        default:
            return scratch_;
    }
    updateInterrupt();
    refreshLsr();
    if (offset == kMsr) refreshMsr();
    return v;
}

void Uart::writeRegister(uint16_t offset, uint8_t value) {
    bool dlab = lcr_ & kLcrDlab;
    if (recording_) writes_.push_back({offset, value, dlab});
    switch (offset) {
        case kData:
            if (dlab) {
                dll_ = value;
                divisorWritten_ = true;
            } else {
                transmit(value);
            }
            break;
        case kIer:
            if (dlab) {
                dlm_ = value;
                divisorWritten_ = true;
            } else {
                // Enabling the transmit interrupt with THR empty raises it at once.
                if ((value & kIerTransmit) && !(ier_ & kIerTransmit) && !thrFull_)
                    thrInterrupt_ = true;
                ier_ = value & 0x0F;
            }
            break;
        case kFcr: {
            bool on = value & kFcrEnable;
            if (on != fifoOn_ || (value & kFcrClearReceive)) clearReceive();
            fifoOn_ = on;
            break;
        }
        case kLcr:
            lcr_ = value;
            if (!(value & kLcrDlab)) pushFormat();
            break;
        case kMcr: {
            uint8_t old = mcr_;
            mcr_ = value & 0x1F;
            // The line's DTR and RTS change only when the driver writes them.
            if (!mcrWritten_ || ((old ^ mcr_) & (kMcrDtr | kMcrRts)))
                line_->setModemControl(mcr_ & kMcrDtr, mcr_ & kMcrRts);
            mcrWritten_ = true;
            break;
        }
        case kLsr:
        case kMsr:
            break;  // factory test registers
        default:
            scratch_ = value;
            break;
    }
    updateInterrupt();
    refreshLsr();
    if (offset == kMcr) refreshMsr();  // loopback, or a line that reads MCR
}

// ---- the machine's services ----

void Uart::service(bool idle) {
    // During a burst a quiet line is looked at (read, and flushed when output has
    // waited a few ms) every couple of ms, so that sending costs neither a failing
    // read nor a clock reading per few bytes; a line that had bytes, every time.
    // At idle, output always goes out, and a line with a descriptor is read only
    // when the last wait found it readable (or the last read may have left more),
    // so a quiet line costs no failing reads.
    bool look = idle ? false : lastLookFound_;
    int64_t now = -1;
    if (!idle && !look && ++quietServices_ % kLookEvery == 0) {
        now = machine_.clock().monotonicMs();
        look = now - lastLookMs_ >= kLookEveryMs || quietServices_ % kLookAnyway == 0;
    }
    if (look || (idle && (readable_ || line_->readFd() < 0))) {
        pull();
        if (now < 0) now = machine_.clock().monotonicMs();
        lastLookMs_ = now;
    }
    if (thrFull_) retryTransmit();
    if ((idle || look) && line_->pending() > 0) {
        if (now < 0) now = machine_.clock().monotonicMs();
        if (idle || now - lastFlushMs_ >= kFlushEveryMs) {
            line_->flush();
            lastFlushMs_ = now;
            if (thrFull_) retryTransmit();
        }
    }
    // A busy service that did none of that, on a line whose status stands
    // still, changed nothing the latches show.
    if (!idle && !look && !thrFull_ && !(ier_ & kIerModemStatus) && line_->statusSteady() && !(mcr_ & kMcrLoop))
        return;
    if (ier_ & kIerModemStatus) modemStatusLines();
    updateInterrupt();
    refreshLsr();
    refreshMsr();
}

void Uart::polled(const WaitFd* fds, size_t count) {
    int r = line_->readFd();
    for (size_t i = 0; i < count; ++i)
        if (fds[i].fd == r && (fds[i].revents & (wait::kIn | wait::kHup | wait::kErr | wait::kNval))) readable_ = true;
}

void Uart::pollFds(std::vector<WaitFd>& out) {
    int r = (mcr_ & kMcrRts) && !(mcr_ & kMcrLoop) && rxCount_ < rxCapacity() ? line_->readFd() : -1;
    int w = (thrFull_ || line_->pending() > 0) ? line_->writeFd() : -1;
    if (r >= 0 && r == w) {
        out.push_back({r, short(wait::kIn | wait::kOut), 0});
        return;
    }
    if (r >= 0) out.push_back({r, wait::kIn, 0});
    if (w >= 0) out.push_back({w, wait::kOut, 0});
}

}  // namespace morvath
