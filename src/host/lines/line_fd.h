// A caller's line on Linux descriptors: a serial device, stdio, an inherited
// socket or tty, or a TCP connection of the door's own. Input is read in blocks
// and handed out as the UART asks; output is gathered and written in blocks.
#pragma once
#include <termios.h>

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "host/lines/line.h"
#include "host/lines/line_telnet.h"
#include "pc/bios/text_screen.h"

namespace morvath {

struct FdLineSetup {
    int readFd = -1;
    int writeFd = -1;       // may equal readFd
    bool closeAtRelease = true;  // false for stdio, whose descriptors stay the process's
    bool device = false;    // a serial device opened by path: format and modem lines follow the UART
    std::unique_ptr<TelnetFilter> telnet;
};

class FdLine : public Line {
public:
    static constexpr size_t kReadBlock = 4096;
    static constexpr size_t kOutCapacity = 64 * 1024;
    static constexpr size_t kFlushAt = 16 * 1024;
    static constexpr int kReleaseWaitMs = 5000;

    explicit FdLine(FdLineSetup setup);
    ~FdLine() override;

    size_t read(uint8_t* buf, size_t n) override;
    size_t write(const uint8_t* buf, size_t n) override;
    void flush() override;
    size_t pending() const override { return out_.size() - outStart_ + size_t(window_ - burst_); }
    bool carrier() override { return modemStatus().carrier; }
    ModemStatus modemStatus() override;
    void setModemControl(bool dtr, bool rts) override;
    void setFormat(const LineFormat& format) override;
    int readFd() const override { return active_ && !dropped_ ? ioR_ : -1; }
    int writeFd() const override { return active_ && !dropped_ ? ioW_ : -1; }
    void release() override;

    // Sends bytes ahead of everything else (the telnet offers of a listening line).
    void sendRaw(const std::string& bytes);
    // The caller's terminal speaks UTF-8: bytes 80h-FFh go out as their CP437
    // glyphs in UTF-8 (control bytes and escape sequences as they are), and typed
    // UTF-8 comes in as the CP437 byte of its glyph (dropped where there is none).
    void speakUtf8();
    // Everything the door sends from now on, as the door sent it (before telnet
    // or UTF-8 encoding), is also given to tap.
    void setTap(std::function<void(const uint8_t*, size_t)> tap) { tap_ = std::move(tap); }

private:
    struct Saved {
        int fd;
        bool tty;
        bool termiosChanged;
        termios t;
        int rescueSlot = -1;  // the modes kept for a fatal signal
    };
    struct RestoreFlags {
        int fd;
        int flags;
    };

    void activate();  // first use: nonblocking, raw terminal; nothing is touched before
    int nonblockingView(int fd);
    void fill();
    void drop();
    // The bytes stored in the window join the output; the window opens again
    // while there is room and the line is in use.
    void absorb();
    void closeWindow() { window_ = windowEnd_ = burst_; }
    ssize_t writeSome(const uint8_t* p, size_t n);
    int modemBits();  // TIOCMGET, or -1 when the line has no modem lines

    FdLineSetup setup_;
    std::function<void(const uint8_t*, size_t)> tap_;
    int rfd_, wfd_;
    bool active_ = false;
    bool released_ = false;
    bool dropped_ = false;
    int ioR_ = -1, ioW_ = -1;  // the descriptors I/O goes through (see nonblockingView)
    bool rIsSocket_ = false, wIsSocket_ = false;
    std::vector<int> views_;                 // descriptions of our own, closed at release
    std::vector<RestoreFlags> restoreFlags_;  // shared flags changed, put back at release
    bool modemLines_ = false;  // DCD, CTS, DSR, RI read from the tty
    std::vector<Saved> saved_;
    std::string in_;
    size_t inPos_ = 0;
    std::string out_;
    size_t outStart_ = 0;
    static constexpr size_t kBurst = 4096;
    uint8_t burst_[kBurst];  // the window's room (see Line::put)
    bool blocked_ = false;  // the host refused more output at the last try
    LineFormat format_;
    bool formatSet_ = false;
    bool utf8_ = false;
    Utf8ToCp437 fromUtf8_;  // keeps the start of a UTF-8 sequence a read cut off
    void takeInput(const char* data, size_t n);
    void encode(uint8_t b);
};

// Descriptor helpers shared by the line kinds.
bool descriptorIsOpen(int fd);
// A serial device's termios for the UART's format: size, parity, stop bits, and
// the nearest speed there is (none given: the speed stays).
void applyFormat(termios& t, const LineFormat& format);

}  // namespace morvath
