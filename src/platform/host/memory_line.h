// A line held in memory, for tests and benchmarks: the test plays the caller
// (feeds what the caller types, reads what the door sent, hangs up) and watches
// what the UART did to the line (modem control, format).
#pragma once
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "platform/host/line.h"

namespace morvath {

class MemoryLine : public Line {
public:
    // ---- the caller's side ----
    void feed(const std::string& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    size_t unread() const { return input_.size(); }  // fed, not yet taken by the UART
    const std::string& sent() const { return sent_; }
    std::string takeSent() {
        std::string s;
        s.swap(sent_);
        return s;
    }
    void hangUp() { carrier_ = false; }
    void setClearToSend(bool on) { cts_ = on; }
    void setRinging(bool on) { ring_ = on; }
    // The line takes at most this many more bytes (then refuses) until raised again.
    void setWriteRoom(size_t bytes) { room_ = bytes; }
    void unlimitedWriteRoom() { room_ = std::numeric_limits<size_t>::max(); }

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
    void flush() override {}
    size_t pending() const override { return 0; }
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
