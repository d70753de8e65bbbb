// The PC's serial ports as the host wires them: a UART at each standard base
// whose line opens, COM3 and COM4 on the IRQ their settings give.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "drivers/serial.h"
#include "host/pc/host_pc.h"
#include "support/test_door.h"

namespace morvath {
namespace {

struct Wired {
    test::TestDoor t;
    std::vector<Line*> lines;
    int sv[2] = {-1, -1};
    explicit Wired(int port, int irq = 0) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Settings s;  // every other port without a line
        s.com[size_t(port)] = "fd:" + std::to_string(sv[0]);
        if (irq) s.comIrq[size_t(port)] = irq;
        attachSerialPorts(*t.pc, s, lines);
    }
    ~Wired() { close(sv[1]); }
    // Sends bytes as the caller and takes them through the driver.
    std::string roundTrip(const std::string& bytes) {
        EXPECT_EQ(::write(sv[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        std::string got;
        for (int i = 0; i < 2000 && got.size() < bytes.size(); ++i) {
            if (COMEMPTY(*t.door) == 0)
                got.push_back(char(COMGETC(*t.door)));
            else
                t.pc->machine.idle(1);
        }
        return got;
    }
};

TEST(SerialPorts, StandardBasesAndIrqs) {
    struct Case {
        int port;         // 0 = COM1
        int settingsIrq;  // 0: the default
        int16_t cnfIrq;
        uint16_t cnfBase;
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 4, 0x3E8}, {3, 0, 3, 0x2E8}, {2, 5, 5, 0x3E8},
                          {3, 7, 7, 0x2E8}};
    for (const Case& c : cases) {
        Wired w(c.port, c.settingsIrq);
        ASSERT_EQ(w.lines.size(), 1u);
        ASSERT_EQ(COMOPEN(*w.t.door, int16_t(c.port), 2400, c.cnfIrq, c.cnfBase), 0) << "COM" << c.port + 1;
        ASSERT_EQ(COMPARAM(*w.t.door, 0, 8), 0);
        EXPECT_EQ(w.roundTrip("hi"), "hi") << "COM" << c.port + 1;
        COMCLOSE(*w.t.door);
    }
}

TEST(SerialPorts, NoUartWhereNoLineOpens) {
    Wired w(1);  // COM2 only
    EXPECT_EQ(COMOPEN(*w.t.door, 0, 2400, 0, 0), 1);
    EXPECT_EQ(COMOPEN(*w.t.door, 2, 2400, 4, 0x3E8), 1);
    EXPECT_EQ(COMOPEN(*w.t.door, 1, 2400, 0, 0), 0);
}

TEST(SerialPorts, Com3OnAnotherIrqThanConfiguredHearsNothing) {
    // As on a real PC: the card's jumper and MORVATH.CNF must agree.
    Wired w(2, 5);
    ASSERT_EQ(COMOPEN(*w.t.door, 2, 2400, 4, 0x3E8), 0);
    ASSERT_EQ(::write(w.sv[1], "x", 1), 1);
    for (int i = 0; i < 20; ++i) w.t.pc->machine.idle(1);
    EXPECT_EQ(COMEMPTY(*w.t.door), 1);
}

}  // namespace
}  // namespace morvath
