#include "host/lines/line_fd.h"

#include "host/start/terminal_rescue.h"

#include "pc/bios/text_screen.h"
#include "host/start/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace morvath {

namespace {

bool transient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

struct SpeedEntry {
    uint32_t bps;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},       {110, B110},     {134, B134},       {150, B150},
    {200, B200},       {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
};

speed_t nearestSpeed(uint32_t bps) {
    const SpeedEntry* best = &kSpeeds[0];
    for (const SpeedEntry& e : kSpeeds) {
        uint32_t d = e.bps > bps ? e.bps - bps : bps - e.bps;
        uint32_t bd = best->bps > bps ? best->bps - bps : bps - best->bps;
        if (d < bd) best = &e;
    }
    return best->code;
}

bool isSocket(int fd) { return descriptorKind(fd) == DescriptorKind::Socket; }

// write(2) on a pipe or tty whose reader is gone raises SIGPIPE: hold it back
// for the call and take it away again, so the door sees only EPIPE.
ssize_t writeWithoutSigpipe(int fd, const uint8_t* p, size_t n) {
    sigset_t pipeSet, old, pendingBefore;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pendingBefore);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t r = ::write(fd, p, n);
    int err = errno;
    if (r < 0 && err == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

}  // namespace

void applyFormat(termios& t, const LineFormat& format) {
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[std::clamp(format.dataBits, 5, 8) - 5];
    switch (format.parity) {
        case 'E': t.c_cflag |= PARENB; break;
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (format.stopBits == 2) t.c_cflag |= CSTOPB;
    if (format.bitsPerSecond != 0) {  // an unset divisor keeps the speed the line has
        speed_t s = nearestSpeed(format.bitsPerSecond);
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
    }
}

bool descriptorIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

FdLine::FdLine(FdLineSetup setup) : setup_(std::move(setup)), rfd_(setup_.readFd), wfd_(setup_.writeFd) {
    closeWindow();
    if (setup_.telnet) windowBelow_ = telnet::kIac;  // doubled on the wire
    // Modem lines count where the tty has them: always on a serial device the
    // door opened; on an inherited tty only when its owner watches them (CLOCAL off).
    termios t{};
    int bits = 0;
    if (isatty(rfd_) && tcgetattr(rfd_, &t) == 0 && ioctl(rfd_, TIOCMGET, &bits) == 0)
        modemLines_ = setup_.device || !(t.c_cflag & CLOCAL);
    statusSteady_ = !modemLines_;
}

void FdLine::drop() {
    dropped_ = true;
    out_.clear();
    outStart_ = 0;
    closeWindow();
    steadyStatus_ = {false, false, false, false};
    statusChanged();  // its UART hears of it now, not at its next service
}

void FdLine::absorb() {
    if (window_ != burst_) {
        out_.append(reinterpret_cast<const char*>(burst_), size_t(window_ - burst_));
        if (tap_) tap_(burst_, size_t(window_ - burst_));
    }
    window_ = burst_;
    // Open up to the output's capacity: a slow caller's line fills it through
    // the window too.
    size_t held = out_.size() - outStart_;
    bool open = active_ && !released_ && !dropped_ && held < kOutCapacity;
    windowEnd_ = open ? burst_ + std::min(kBurst, kOutCapacity - held) : burst_;
}

FdLine::~FdLine() { release(); }

// A descriptor to do nonblocking I/O on without touching the file status flags
// the BBS shares with the door: a socket takes MSG_DONTWAIT per call; a tty or
// pipe gets an open file description of its own, opened again through /proc.
// Only where that fails are the shared flags changed (and put back at release).
int FdLine::nonblockingView(int fd) {
    if (isSocket(fd)) return fd;
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK)) return fd;
    if (!setup_.device) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        int own = ::open(self.c_str(), (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            views_.push_back(own);
            return own;
        }
    }
    restoreFlags_.push_back({fd, flags});
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

void FdLine::activate() {
    if (active_ || released_) return;
    active_ = true;
    out_.reserve(kOutCapacity + 1);
    ioR_ = nonblockingView(rfd_);
    ioW_ = wfd_ == rfd_ ? ioR_ : nonblockingView(wfd_);
    int fds[2] = {rfd_, wfd_};
    for (int i = 0; i < 2; ++i) {
        int fd = fds[i];
        if (i == 1 && fd == rfd_) break;
        Saved s{fd, false, false, {}, -1};
        s.tty = isatty(fd) && tcgetattr(fd, &s.t) == 0;
        bool shared = i == 1 && saved_.front().tty && sameOpenObject(fd, rfd_);
        if (s.tty && !shared) {
            termios raw = s.t;
            cfmakeraw(&raw);  // no echo, no line editing, no signals, no output processing
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (setup_.device) {
                raw.c_cflag |= CLOCAL | CREAD;  // the door watches DCD itself
                raw.c_cflag &= ~(HUPCL | CRTSCTS);
            }
            s.termiosChanged = tcsetattr(fd, TCSANOW, &raw) == 0;
            if (s.termiosChanged) s.rescueSlot = keepTerminalModes(fd, s.t);
        }
        saved_.push_back(s);
    }
    rIsSocket_ = isSocket(ioR_);
    wIsSocket_ = isSocket(ioW_);
    if (setup_.device && formatSet_) setFormat(format_);
}

ModemStatus FdLine::modemStatus() {
    if (dropped_) return {false, false, false, false};
    if (modemLines_) {
        int bits = modemBits();
        if (bits >= 0)
            return {(bits & TIOCM_CD) != 0, (bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                    (bits & TIOCM_RNG) != 0};
    }
    return {true, true, true, false};
}

int FdLine::modemBits() {
    int bits = 0;
    return ioctl(rfd_, TIOCMGET, &bits) == 0 ? bits : -1;
}

void FdLine::setModemControl(bool dtr, bool rts) {
    activate();  // the driver's first modem-control write opens the port
    if (!setup_.device || dropped_) return;
    int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int down = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (up) ioctl(rfd_, TIOCMBIS, &up);  // a pty has no modem lines: these just fail
    if (down) ioctl(rfd_, TIOCMBIC, &down);
}

void FdLine::setFormat(const LineFormat& format) {
    format_ = format;
    formatSet_ = true;
    if (!active_) {
        activate();  // calls back here once active
        return;
    }
    if (!setup_.device || dropped_) return;  // an inherited line keeps what its owner set
    termios t{};
    if (tcgetattr(rfd_, &t) != 0) return;
    applyFormat(t, format);
    tcsetattr(rfd_, TCSANOW, &t);
}

void FdLine::fill() {
    uint8_t block[kReadBlock];
    for (;;) {
        ssize_t r = rIsSocket_ ? ::recv(ioR_, block, sizeof block, MSG_DONTWAIT) : ::read(ioR_, block, sizeof block);
        if (r > 0) {
            if (setup_.telnet) {
                std::string data, replies;
                setup_.telnet->decode(block, size_t(r), data, replies);
                if (!replies.empty()) sendRaw(replies);
                takeInput(data.data(), data.size());
            } else {
                takeInput(reinterpret_cast<const char*>(block), size_t(r));
            }
            return;
        }
        if (r == 0 || !transient(errno)) {  // end of file, a reset, EIO: the caller is gone
            drop();
            return;
        }
        if (errno != EINTR) return;
    }
}

void FdLine::speakUtf8() {
    utf8_ = true;
    windowBelow_ = 0x80;  // the rest is encoded
}

// The caller's data bytes into the input; UTF-8 decoded to CP437 when spoken.
void FdLine::takeInput(const char* data, size_t n) {
    if (!utf8_) {
        in_.append(data, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        int pc = fromUtf8_.take(uint8_t(data[i]));
        if (pc >= 0) in_.push_back(char(pc));
    }
}

// One byte as it goes on the wire: UTF-8 for the glyphs when spoken, 255 doubled on telnet.
void FdLine::encode(uint8_t b) {
    if (utf8_ && b >= 0x80) {
        out_ += utf8(cp437ToUnicode(b));
        return;
    }
    if (setup_.telnet)
        TelnetFilter::encode(b, out_);
    else
        out_.push_back(char(b));
}

size_t FdLine::read(uint8_t* buf, size_t n) {
    if (inPos_ >= in_.size()) {
        in_.clear();
        inPos_ = 0;
        if (!active_ || dropped_) return 0;
        fill();
    }
    size_t k = std::min(n, in_.size() - inPos_);
    std::memcpy(buf, in_.data() + inPos_, k);
    inPos_ += k;
    return k;
}

ssize_t FdLine::writeSome(const uint8_t* p, size_t n) {
    if (wIsSocket_) return ::send(ioW_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    return writeWithoutSigpipe(ioW_, p, n);
}

void FdLine::flush() {
    absorb();
    if (!active_ || dropped_) return;
    while (outStart_ < out_.size()) {
        ssize_t r = writeSome(reinterpret_cast<const uint8_t*>(out_.data()) + outStart_,
                              out_.size() - outStart_);
        if (r > 0) {
            outStart_ += size_t(r);
            blocked_ = false;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && transient(errno)) {
            blocked_ = true;
            break;
        }
        drop();  // EPIPE, ECONNRESET, EIO: the caller is gone
        return;
    }
    if (outStart_ == out_.size()) {
        out_.clear();
        outStart_ = 0;
    } else if (outStart_ > 0) {
        out_.erase(0, outStart_);
        outStart_ = 0;
    }
    absorb();
}

void FdLine::sendRaw(const std::string& bytes) {
    activate();
    absorb();
    if (dropped_) return;
    out_ += bytes;
    flush();
}

size_t FdLine::write(const uint8_t* buf, size_t n) {
    if (released_) return n;
    activate();
    absorb();
    size_t taken = 0;
    struct Tapped {  // what was taken goes to the tap, in the order sent
        const std::function<void(const uint8_t*, size_t)>& tap;
        const uint8_t* buf;
        size_t& taken;
        ~Tapped() {
            if (tap && taken > 0) tap(buf, taken);
        }
    } tapped{tap_, buf, taken};
    while (taken < n && !dropped_) {
        if (pending() >= kOutCapacity) {
            flush();  // full: one try at the host, then the UART holds the byte
            if (pending() >= kOutCapacity) break;
        }
        size_t room = kOutCapacity - pending();
        if (setup_.telnet || utf8_) {
            while (taken < n && pending() < kOutCapacity) encode(buf[taken++]);
        } else {
            size_t k = std::min(room, n - taken);
            out_.append(reinterpret_cast<const char*>(buf + taken), k);
            taken += k;
        }
        if (pending() >= kFlushAt && !blocked_) flush();
    }
    absorb();
    return dropped_ ? n : taken;
}

void FdLine::release() {
    if (released_) return;
    absorb();
    if (active_ && !dropped_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseWaitMs);
        flush();
        while (pending() > 0 && !dropped_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{ioW_, POLLOUT, 0};
            if (poll(&p, 1, int(left.count())) == 0) break;
            flush();
        }
    }
    released_ = true;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->termiosChanged) {
            termios t = it->t;
            if (setup_.device) t.c_cflag &= ~HUPCL;  // closing must not drop DTR
            tcsetattr(it->fd, TCSANOW, &t);
            forgetTerminalModes(it->rescueSlot);
        }
    }
    for (const RestoreFlags& r : restoreFlags_) fcntl(r.fd, F_SETFL, r.flags);
    for (int fd : views_) ::close(fd);
    views_.clear();
    if (setup_.closeAtRelease) {  // close only: no shutdown, the owner keeps the call
        if (rfd_ >= 0) ::close(rfd_);
        if (wfd_ >= 0 && wfd_ != rfd_) ::close(wfd_);
    }
    out_.clear();
    outStart_ = 0;
    closeWindow();
    active_ = false;
}

}  // namespace morvath
