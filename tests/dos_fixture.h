// A PC whose C: drive is a fresh temporary directory, for the DOS tests.
#pragma once
#include "support/test_door.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "pc/machine/clock.h"
#include "pc/pc.h"

namespace morvath::test {

inline std::string readHost(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own directory and PC. The PC can move the process's working directory, which
// the whole test program shares, so SetUp saves it first and TearDown goes back before removing
// the tree.
class DosTest : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        // mkdtemp writes the chosen name over the X characters, hence data().
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvath-dos-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        char real[PATH_MAX];
        // The temporary directory may be reached through a symbolic link. Tests compare root with
        // getcwd's resolved path, so root must be resolved too.
        ASSERT_NE(realpath(tmpl.c_str(), real), nullptr);
        root = real;
        pc = makePc(config());
    }
    void TearDown() override {
        pc.reset();
        EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    DosConfig config() const { return test::testDosConfig(root); }
    std::unique_ptr<Pc> makePc(DosConfig c) { return std::make_unique<Pc>(clock, std::move(c)); }

    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void write(const std::string& rel, const std::string& bytes) const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }

    Dos& dos() { return pc->dos; }
    // Takes the registers by value: the results are in the returned copy, and a test can repeat
    // the same request from its own.
    Regs call(Regs r) {
        pc->machine.intr(0x21, r);
        return r;
    }
    // A call with an ASCIIZ text at DS:DX.
    Regs callWithName(uint16_t ax, const std::string& name) {
        FarPtr buf = pc->machine.scratch(0x100);
        std::string z = name + '\0';
        pc->machine.memory().writeBytes(buf, z.data(), z.size());
        Regs r;
        r.ax = ax;
        r.ds = buf.segment;
        r.dx = buf.offset;
        return call(r);
    }

    // Declared before pc and so destroyed after it; a test may set the clock once the PC is built.
    FakeClock clock;
    std::string root;
    std::unique_ptr<Pc> pc;

private:
    std::string savedCwd_;
};

}  // namespace morvath::test
