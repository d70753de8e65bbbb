// An 8250/16550 UART on the port bus, with a caller's line behind it.
//
// The receive side takes bytes off the line only while its FIFO has room (16
// bytes with the FIFO on, 1 without) and while RTS is up, as a modem honouring
// RTS/CTS flow control would: a door that does not read leaves the bytes waiting
// in the line, and nothing arrives before the driver has opened the port.
// The transmit side hands each THR byte to the line; while the line refuses
// more, the byte stays in THR and LSR shows THRE clear.
// MSR follows the line's modem status; the machine's hang-up request (the BBS
// hung up or stopped the door) reads as a lost carrier.
// The INTR output reaches the 8259 only while MCR OUT2 is set, as on a PC card.
// The FIFO's trigger level and its character time-out are folded together: the
// line is read in bursts, and the end of a burst is the time-out.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/machine/serial_line.h"

namespace morvath {

// UART register offsets and bits, shared by the model, the driver and tests.
namespace uart {
constexpr uint16_t kData = 0, kIer = 1, kFcr = 2, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                   kScratch = 7;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThrEmpty = 0x20,
                  kLsrTxEmpty = 0x40;
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTeri = 0x04, kMsrDeltaDcd = 0x08,
                  kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                  kMcrLoop = 0x10;
constexpr uint8_t kIerReceive = 0x01, kIerTransmit = 0x02, kIerLineStatus = 0x04,
                  kIerModemStatus = 0x08;
constexpr uint8_t kFcrEnable = 0x01, kFcrClearReceive = 0x02, kFcrClearTransmit = 0x04;
constexpr uint8_t kIirNone = 0x01, kIirModemStatus = 0x00, kIirTransmit = 0x02,
                  kIirReceive = 0x04, kIirFifoOn = 0xC0;
constexpr uint8_t kFcrOpen = 0xC1, kMcrOpen = 0x0B;
constexpr uint32_t kDivisorClock = 115200;  // bits per second at divisor 1
}  // namespace uart

class Uart : public PortDevice, public Device, private LineListener {
public:
    static constexpr size_t kFifoSize = 16;
    static constexpr int kFlushEveryMs = 5;      // output waits at most this long between idles
    // A quiet line is looked at during a burst of output at most every kLookEveryMs
    // (the clock read every kLookEvery busy services), and every kLookAnyway
    // services whatever the clock says.
    static constexpr unsigned kLookEvery = 16;
    static constexpr int kLookEveryMs = 2;
    static constexpr unsigned kLookAnyway = 1024;

    struct RegisterWrite {
        uint16_t offset;
        uint8_t value;
        bool dlab;  // written while the divisor latch was open
        bool operator==(const RegisterWrite&) const = default;
    };

    // Maps itself at base..base+7; raises IRQ irq through the machine.
    Uart(Machine& machine, uint16_t base, int irq, std::unique_ptr<Line> line);
    ~Uart() override;  // unmaps its ports and hands the line back
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // PortDevice
    uint8_t read(uint16_t port) override { return readRegister(uint16_t((port - base_) & 7)); }
    void write(uint16_t port, uint8_t value) override {
        writeRegister(uint16_t((port - base_) & 7), value);
    }
    uint64_t shortcutState() const override;
    // Device
    void service(bool idle) override;
    void pollFds(std::vector<WaitFd>& out) override;
    void polled(const WaitFd* fds, size_t count) override;

    uint8_t readRegister(uint16_t offset);
    void writeRegister(uint16_t offset, uint8_t value);

    Line& line() { return *line_; }
    uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    uint16_t divisor() const { return uint16_t(dll_ | (dlm_ << 8)); }
    uint8_t ier() const { return ier_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    bool fifoEnabled() const { return fifoOn_; }
    size_t received() const { return rxCount_; }  // bytes waiting in the FIFO
    bool interruptAsserted() const { return asserted_; }

    // A log of register writes, for tests.
    void recordWrites(bool on) {
        recording_ = on;
        refreshLsr();  // a logged write goes through the registers
    }
    const std::vector<RegisterWrite>& writes() const { return writes_; }
    void clearWrites() { writes_.clear(); }

private:
    size_t rxCapacity() const { return fifoOn_ ? kFifoSize : 1; }
    void pull();
    void transmit(uint8_t b);
    void retryTransmit();
    void receiveByte(uint8_t b);
    uint8_t takeReceived();
    void clearReceive() { rxHead_ = rxCount_ = 0; }
    uint8_t modemStatusLines();  // current MSR high nibble, deltas noted
    uint8_t interruptId() const {
        if ((ier_ & uart::kIerReceive) && rxCount_ > 0) return uart::kIirReceive;
        if ((ier_ & uart::kIerTransmit) && thrInterrupt_ && !thrFull_) return uart::kIirTransmit;
        if ((ier_ & uart::kIerModemStatus) && msrDelta_) return uart::kIirModemStatus;
        return uart::kIirNone;
    }
    // The INTR output follows the sources; the 8259 hears only a change (a card
    // whose output never rose leaves a shared line alone).
    void updateInterrupt() {
        bool level = interruptId() != uart::kIirNone && (mcr_ & uart::kMcrOut2) && !(mcr_ & uart::kMcrLoop);
        if (level != asserted_) setInterrupt(level);
    }
    void setInterrupt(bool level);
    uint8_t lineStatus() const {
        return uint8_t((rxCount_ > 0 ? uart::kLsrDataReady : 0) | (overrun_ ? uart::kLsrOverrun : 0) |
                       (thrFull_ ? 0 : uart::kLsrThrEmpty) |
                       (!thrFull_ && line_->pending() == 0 ? uart::kLsrTxEmpty : 0));
    }
    // LSR and MSR as reads would give them, kept where the machine reads them
    // without a call while reading them changes nothing (Machine::setReadShortcut).
    // THR writes go straight into the line's window while a byte there changes
    // nothing but the line: no divisor latch, loopback, transmit interrupt, held
    // byte or write log, and the transmitter already busy (so LSR stays as it is).
    void refreshLsr() {
        lsrLatch_ = lineStatus();
        machine_.setReadShortcut(lsrRef_, overrun_ ? nullptr : &lsrLatch_);
        bool plain = !(lcr_ & uart::kLcrDlab) && !(mcr_ & uart::kMcrLoop) && !(ier_ & uart::kIerTransmit) &&
                     !recording_ && !(lsrLatch_ & uart::kLsrTxEmpty) && (lsrLatch_ & uart::kLsrThrEmpty);
        machine_.setWriteShortcut(thrRef_, plain ? line_.get() : nullptr);
    }
    void refreshMsr();
    // The line found its far end gone: the next status read must see it.
    void lineStatusChanged() override {
        refreshLsr();
        refreshMsr();
    }
    void pushFormat();

    Machine& machine_;
    uint16_t base_;
    int irq_;
    std::unique_ptr<Line> line_;

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scratch_ = 0, dll_ = 0, dlm_ = 0;
    bool fifoOn_ = false;
    std::array<uint8_t, kFifoSize> rx_{};
    size_t rxHead_ = 0, rxCount_ = 0;
    uint8_t rbr_ = 0;  // what RBR reads when the FIFO is empty: the last byte
    bool overrun_ = false;
    bool thrFull_ = false;
    uint8_t thr_ = 0;
    bool thrInterrupt_ = false;
    uint8_t msrLines_ = 0;
    uint8_t msrDelta_ = 0;
    bool msrKnown_ = false;
    bool mcrWritten_ = false;
    bool divisorWritten_ = false;
    bool formatPushed_ = false;
    LineFormat format_;
    bool asserted_ = false;
    bool lastLookFound_ = false;
    bool readable_ = true;  // the line's descriptor may have bytes (see service)
    unsigned quietServices_ = 0;
    int64_t lastFlushMs_ = 0;
    int64_t lastLookMs_ = 0;
    bool recording_ = false;
    std::vector<RegisterWrite> writes_;
    uint8_t lsrLatch_ = 0, msrLatch_ = 0;
    Machine::PortRef lsrRef_, msrRef_, thrRef_;
};

}  // namespace morvath
