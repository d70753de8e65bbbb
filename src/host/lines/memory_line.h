// A line held in memory, for tests and benchmarks: the test plays the caller
// (feeds what the caller types, reads what the door sent, hangs up) and watches
// what the UART did to the line (modem control, format).
#pragma once
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "host/lines/line.h"

namespace morvath {

class MemoryLine : public Line {
public:
    // ---- the caller's side ----
    void feed(const std::string& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    size_t unread() const { return input_.size(); }  // fed, not yet taken by the UART
    const std::string& sent() {
        absorb();
        return sent_;
    }
    std::string takeSent() {
        absorb();
        std::string s;
        s.swap(sent_);
        return s;
    }
    void hangUp() {
        absorb();
        carrier_ = false;
        reopen();
        tellStatus();
    }
    // A line whose status changes only by its own doing, as a socket's: its UART
    // may latch it (hangUp and setClearToSend tell it at once).
    void holdStatusSteady() {
        statusSteady_ = true;
        tellStatus();
    }
    // Takes bytes through a window of n bytes, as a line on a descriptor does
    // (see Line::put); 0 closes it.
    void useWindow(size_t n) {
        absorb();
        windowBuf_.assign(n, 0);
        reopen();
    }
    void setClearToSend(bool on) {
        cts_ = on;
        tellStatus();
    }
    void setRinging(bool on) { ring_ = on; }
    // The line takes at most this many more bytes (then refuses) until raised again.
    void setWriteRoom(size_t bytes) {
        absorb();
        room_ = bytes;
        reopen();
    }
    void unlimitedWriteRoom() {
        absorb();
        room_ = std::numeric_limits<size_t>::max();
        reopen();
    }

    // ---- what the UART did ----
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    int modemControlWrites() const { return modemControlWrites_; }
    const std::vector<LineFormat>& formats() const { return formats_; }
    bool released() const { return released_; }
    int reads() const { return reads_; }

    // ---- Line ----
    size_t read(uint8_t* buf, size_t n) override;
    size_t write(const uint8_t* buf, size_t n) override;
    void flush() override {
        absorb();
        reopen();
    }
    // Bytes stored in the window until a flush hands them over; none otherwise.
    size_t pending() const override { return windowBuf_.empty() ? 0 : size_t(window_ - windowBuf_.data()); }
    bool carrier() override { return carrier_; }
    ModemStatus modemStatus() override { return {carrier_, cts_, carrier_, ring_}; }
    void setModemControl(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
        ++modemControlWrites_;
    }
    void setFormat(const LineFormat& f) override { formats_.push_back(f); }
    void release() override { released_ = true; }

private:
    void tellStatus() {
        if (!statusSteady_) return;
        steadyStatus_ = modemStatus();
        statusChanged();
    }
    // What was stored through the window joins what was sent.
    void absorb() {
        if (!windowBuf_.empty() && window_ != windowBuf_.data())
            sent_.append(reinterpret_cast<const char*>(windowBuf_.data()), size_t(window_ - windowBuf_.data()));
        window_ = windowEnd_ = windowBuf_.data();
    }
    // Open only while every byte is taken as it comes: room unlimited, carrier up.
    void reopen() {
        window_ = windowBuf_.data();
        bool open = !windowBuf_.empty() && carrier_ && room_ == std::numeric_limits<size_t>::max();
        windowEnd_ = open ? windowBuf_.data() + windowBuf_.size() : window_;
    }
    std::vector<uint8_t> windowBuf_;
    std::deque<uint8_t> input_;
    std::string sent_;
    size_t room_ = std::numeric_limits<size_t>::max();
    bool carrier_ = true, cts_ = true, ring_ = false;
    bool dtr_ = false, rts_ = false;
    int modemControlWrites_ = 0;
    std::vector<LineFormat> formats_;
    bool released_ = false;
    int reads_ = 0;
};

}  // namespace morvath
