// The caller's lines on Linux descriptors: sockets, pipes, ptys standing in for
// serial devices, TCP connections and a listening telnet line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "host/lines/line.h"
#include "host/lines/line_fd.h"
#include "host/lines/line_net.h"

namespace morvath {
namespace {

std::string drain(int fd, size_t atLeast = 0, int timeoutMs = 2000) {
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, got.size() >= atLeast ? 0 : timeoutMs) <= 0) break;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, size_t(r));
    }
    return got;
}

std::string readLine(Line& line, size_t want) {
    std::string got;
    uint8_t buf[64];
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        size_t n = line.read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), n);
        if (n == 0) {
            pollfd p{line.readFd(), POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    return got;
}

void put(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }

struct SocketPair {
    int door = -1, caller = -1;
    SocketPair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        door = sv[0];
        caller = sv[1];
    }
    ~SocketPair() {
        if (caller >= 0) close(caller);
    }
};

std::unique_ptr<Line> open(const std::string& wiring) {
    std::string why;
    auto line = openLine(wiring, &why);
    EXPECT_TRUE(line) << wiring << ": " << why;
    return line;
}

// ---- opening ----

TEST(Lines, WiringsThatCannotOpenSayWhy) {
    const char* wirings[] = {"", "none", "fd:", "fd:x1", "fd:999", "telnet-fd:998", "connect:nohostport",
                           "/nonexistent/tty", "/dev/null", "connect:127.0.0.1:1"};
    for (const char* wiring : wirings) {
        std::string why;
        EXPECT_EQ(openLine(wiring, &why), nullptr) << wiring;
        EXPECT_FALSE(why.empty()) << wiring;
    }
}

// ---- an inherited socket ----

TEST(Lines, InheritedSocketCarriesBytesAsTheyAre) {
    SocketPair sp;
    auto line = open("fd:" + std::to_string(sp.door));
    std::string art = "\x1b[1;33m\xff\xdb\r\n";
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>(art.data()), art.size()), art.size());
    EXPECT_EQ(line->pending(), art.size());  // gathered until flushed
    line->flush();
    EXPECT_EQ(line->pending(), 0u);
    EXPECT_EQ(drain(sp.caller, art.size()), art);
    put(sp.caller, "\xff\xfb\x01y\r\n");
    EXPECT_EQ(readLine(*line, 6), "\xff\xfb\x01y\r\n");
    EXPECT_TRUE(line->carrier());
}

TEST(Lines, InheritedDescriptorIsRestoredAndClosedWithoutShutdown) {
    SocketPair sp;
    int bbsCopy = dup(sp.door);  // the BBS keeps its own descriptor of the call
    int flags = fcntl(sp.door, F_GETFL);
    auto line = open("fd:" + std::to_string(sp.door));
    EXPECT_EQ(fcntl(sp.door, F_GETFL), flags);  // nothing touched before the port is used
    line->setModemControl(true, true);
    // Nonblocking per call: the file description the BBS shares never changes, so
    // nothing is left to restore after a SIGKILL.
    EXPECT_EQ(fcntl(sp.door, F_GETFL), flags);
    uint8_t none[4];
    EXPECT_EQ(line->read(none, sizeof none), 0u);  // and yet nothing blocks
    line->write(reinterpret_cast<const uint8_t*>("bye"), 3);
    line->release();
    EXPECT_EQ(drain(sp.caller, 3), "bye");  // what was gathered went out first
    EXPECT_EQ(fcntl(sp.door, F_GETFD), -1);  // closed...
    EXPECT_EQ(fcntl(bbsCopy, F_GETFL), flags);  // ...with its flags as they were...
    put(bbsCopy, "still here");  // ...and the call still up for the BBS
    EXPECT_EQ(drain(sp.caller, 10), "still here");
    close(bbsCopy);
}

TEST(Lines, PipesAndTtysGetADescriptionOfTheirOwn) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    int inFlags = fcntl(in[0], F_GETFL), outFlags = fcntl(out[1], F_GETFL);
    FdLineSetup s;
    s.readFd = in[0];
    s.writeFd = out[1];
    s.closeAtRelease = false;
    FdLine line(std::move(s));
    line.setModemControl(true, true);
    EXPECT_EQ(fcntl(in[0], F_GETFL), inFlags);
    EXPECT_EQ(fcntl(out[1], F_GETFL), outFlags);
    EXPECT_NE(line.readFd(), in[0]);
    uint8_t buf[8];
    EXPECT_EQ(line.read(buf, sizeof buf), 0u);  // an empty pipe does not block
    put(in[1], "key");
    EXPECT_EQ(readLine(line, 3), "key");
    line.write(reinterpret_cast<const uint8_t*>("ok"), 2);
    line.release();
    EXPECT_EQ(drain(out[0], 2), "ok");
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

TEST(Lines, EndOfFileDropsTheCarrier) {
    SocketPair sp;
    auto line = open("fd:" + std::to_string(sp.door));
    line->setModemControl(true, true);
    put(sp.caller, "last");
    close(sp.caller);
    sp.caller = -1;
    EXPECT_EQ(readLine(*line, 4), "last");
    uint8_t b;
    EXPECT_EQ(line->read(&b, 1), 0u);
    EXPECT_FALSE(line->carrier());
    EXPECT_EQ(line->readFd(), -1);  // nothing left to wait on
    EXPECT_EQ(line->write(&b, 1), 1u);  // taken and dropped: a send never hangs on a gone caller
}

TEST(Lines, ResetDropsTheCarrier) {
    int lsn = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lsn, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lsn, 1), 0);
    socklen_t len = sizeof a;
    getsockname(lsn, reinterpret_cast<sockaddr*>(&a), &len);
    auto line = open("connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    int caller = accept(lsn, nullptr, nullptr);
    close(lsn);
    linger hard{1, 0};
    setsockopt(caller, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(caller);  // RST
    line->setModemControl(true, true);
    std::string big(200000, 'x');
    for (int i = 0; i < 50 && line->carrier(); ++i) {
        line->write(reinterpret_cast<const uint8_t*>(big.data()), big.size());
        line->flush();
        uint8_t b;
        line->read(&b, 1);
    }
    EXPECT_FALSE(line->carrier());
}

TEST(Lines, GoneReaderOfAPipeIsAnEpipeNotASignal) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    FdLineSetup s;
    s.readFd = in[0];
    s.writeFd = out[1];
    FdLine line(std::move(s));
    close(out[0]);
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end this test program
    line.write(reinterpret_cast<const uint8_t*>("x"), 1);
    line.flush();
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_FALSE(line.carrier());
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    close(in[1]);
}

TEST(Lines, FullHostBufferRefusesBytesUntilDrained) {
    SocketPair sp;
    int small = 4096;
    setsockopt(sp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    FdLineSetup s;
    s.readFd = s.writeFd = sp.door;
    FdLine line(std::move(s));
    std::string block(1000, 'b');
    size_t taken = 0;
    for (int i = 0; i < 1000; ++i) {
        size_t n = line.write(reinterpret_cast<const uint8_t*>(block.data()), block.size());
        taken += n;
        if (n < block.size()) break;
    }
    EXPECT_EQ(line.pending(), FdLine::kOutCapacity);
    EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>("z"), 1), 0u);
    std::string got;
    while (got.size() < taken) {
        got += drain(sp.caller, 1);
        line.flush();
    }
    EXPECT_EQ(got.size(), taken);
    EXPECT_EQ(line.pending(), 0u);
    EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>("z"), 1), 1u);
    EXPECT_TRUE(line.carrier());
}

// ---- telnet ----

TEST(Lines, TelnetFdFiltersInputAndDoublesIac) {
    SocketPair sp;
    auto line = open("telnet-fd:" + std::to_string(sp.door));
    line->setModemControl(true, true);
    put(sp.caller, std::string("a\xff\xfd\x01" "b\r\0c\r\nd\xff\xfa\x1f\x00\x50\xff\xf0" "e\xff\xff", 21));
    EXPECT_EQ(readLine(*line, 8), "ab\rc\rde\xff");
    line->write(reinterpret_cast<const uint8_t*>("\xff\x01"), 2);
    line->flush();
    EXPECT_EQ(drain(sp.caller, 3), "\xff\xff\x01");  // and no answer to DO ECHO
}

// ---- UTF-8 callers ----

TEST(Lines, Utf8LineSendsGlyphsAndTakesTypedUtf8AsCp437) {
    for (const char* kind : {"fd:", "telnet-fd:"}) {
        SCOPED_TRACE(kind);
        SocketPair sp;
        LineOptions options;
        options.utf8 = true;
        std::string why;
        auto line = openLine(kind + std::to_string(sp.door), &why, options);
        ASSERT_TRUE(line) << why;
        line->setModemControl(true, true);
        // Block, escape sequence, plain text, CP437 255 (no-break space), a picture
        // of a control byte kept as the byte; one byte at a time as the UART sends.
        for (char c : std::string("\xdb\x1b[1;33mA\xff\x01\xb0", 12)) line->put(uint8_t(c));
        line->flush();
        EXPECT_EQ(drain(sp.caller, 18), "\xe2\x96\x88\x1b[1;33mA\xc2\xa0\x01\xe2\x96\x91");
        // é (82h), a full block cut between two writes, a euro sign (no CP437 glyph:
        // dropped), a stray continuation byte (dropped), plain ASCII.
        put(sp.caller, "\xc3\xa9\xe2\x96");
        EXPECT_EQ(readLine(*line, 1), "\x82");
        put(sp.caller, "\x88\xe2\x82\xac\x80z");
        EXPECT_EQ(readLine(*line, 2), "\xdbz");
    }
}

TEST(Lines, ListeningLineTakesOneTelnetCaller) {
    TelnetListener listener;
    std::string why;
    ASSERT_TRUE(listener.open("127.0.0.1", "0", &why)) << why;
    ASSERT_NE(listener.port(), 0);
    int caller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto line = listener.accept(&why);
    ASSERT_TRUE(line) << why;
    EXPECT_EQ(drain(caller, 15), std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00", 15));
    // A second caller finds nobody listening.
    int second = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(second);
    // The caller agrees, asks for terminal type and window size, and types.
    put(caller, "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x18\xff\xfb\x1fhi\r\n");
    EXPECT_EQ(readLine(*line, 3), "hi\r");
    line->flush();
    EXPECT_EQ(drain(caller, 6), "\xff\xfc\x18\xff\xfe\x1f");  // WONT TTYPE, DONT NAWS
    line->release();
    EXPECT_EQ(drain(caller), "");  // closed: end of file for the caller
    close(caller);
}

TEST(Lines, ListenLogsWhereItWaits) {
    // openLine blocks in accept, so only the refusal path runs here; the log of
    // a real wait is checked end to end.
    std::string why;
    LineOptions o;
    o.log = [](const std::string&) {};
    o.cancelled = [] { return true; };
    EXPECT_EQ(openLine("listen:127.0.0.1:0", &why, o), nullptr);
    EXPECT_EQ(why, "stopped while waiting for a caller");
}

// ---- terminals ----

struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char n[128];
        EXPECT_EQ(openpty(&master, &slave, n, nullptr, nullptr), 0);
        name = n;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    termios attr() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

TEST(Lines, TerminalGoesRawForTheSessionAndIsRestored) {
    Pty pty;
    termios before = pty.attr();
    ASSERT_TRUE(before.c_lflag & ECHO);
    int fd = dup(pty.slave);
    FdLineSetup s;  // stdio on a pty: the same terminal on both descriptors
    s.readFd = fd;
    s.writeFd = fd;
    FdLine line(std::move(s));
    line.setModemControl(true, true);
    termios raw = pty.attr();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_TRUE(line.carrier());  // a pty has no modem lines: the carrier is the line being open
    put(pty.master, "\x03\r");  // Ctrl-C is a byte, CR stays CR
    EXPECT_EQ(readLine(line, 2), "\x03\r");
    line.write(reinterpret_cast<const uint8_t*>("\n"), 1);
    line.flush();
    EXPECT_EQ(drain(pty.master, 1), "\n");  // no output processing
    line.release();
    termios after = pty.attr();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

TEST(Lines, SerialDeviceTakesFormatAndSpeedFromTheUart) {
    Pty pty;
    termios t = pty.attr();
    cfsetspeed(&t, B38400);
    t.c_cflag |= HUPCL;
    tcsetattr(pty.slave, TCSANOW, &t);
    auto line = open(pty.name);
    line->setModemControl(true, true);  // fails quietly on a pty
    line->setFormat({9600, 7, 'E', 1});  // a pty keeps 8N1 whatever it is told; the speed it keeps
    termios on = pty.attr();
    EXPECT_EQ(cfgetospeed(&on), speed_t(B9600));
    EXPECT_EQ(on.c_cflag & HUPCL, 0u);
    EXPECT_NE(on.c_cflag & CLOCAL, 0u);
    line->setFormat({0, 8, 'N', 1});  // divisor untouched: the speed stays
    on = pty.attr();
    EXPECT_EQ(cfgetospeed(&on), speed_t(B9600));
    struct {
        uint32_t bps;
        speed_t speed;
    } nearest[] = {{115200, B115200}, {23040, B19200}, {57600, B57600}, {1, B50}, {300, B300}};
    for (auto& n : nearest) {
        line->setFormat({n.bps, 8, 'N', 1});
        on = pty.attr();
        EXPECT_EQ(cfgetospeed(&on), n.speed) << n.bps;
    }
    line->release();
    termios after = pty.attr();
    EXPECT_EQ(cfgetospeed(&after), speed_t(B38400));  // as it was...
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);              // ...but no hang-up on close: DTR stays up
}

TEST(Lines, SerialFormats) {
    struct Case {
        LineFormat f;
        tcflag_t cflag;
    };
    const Case cases[] = {
        {{0, 8, 'N', 1}, CS8},
        {{0, 7, 'E', 1}, CS7 | PARENB},
        {{0, 7, 'O', 2}, CS7 | PARENB | PARODD | CSTOPB},
        {{0, 5, 'M', 1}, CS5 | PARENB | CMSPAR | PARODD},
        {{0, 6, 'S', 1}, CS6 | PARENB | CMSPAR},
    };
    for (const Case& c : cases) {
        termios t{};
        t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CREAD;
        cfsetspeed(&t, B2400);
        applyFormat(t, c.f);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag) << c.f.dataBits << c.f.parity;
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    }
}

TEST(Lines, SerialDeviceWhoseOtherSideClosesLosesTheCarrier) {
    Pty pty;
    auto line = open(pty.name);
    line->setModemControl(true, true);
    put(pty.master, "ok");
    EXPECT_EQ(readLine(*line, 2), "ok");
    close(pty.master);
    pty.master = -1;
    close(pty.slave);
    pty.slave = -1;
    uint8_t b;
    line->read(&b, 1);
    EXPECT_FALSE(line->carrier());
}

}  // namespace
}  // namespace morvath
