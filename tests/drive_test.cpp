// Drive and directory keeping: GETDRIVE, GETPATH and SETPATH over interrupt 21h.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/drive.h"
#include "drivers/console.h"
#include "host/services/host_shell.h"
#include "host/services/posix_file_system.h"
#include "session/door.h"
#include "support/test_door.h"

namespace morvath {
namespace {

using test::TestDoor;

// C: and D: over two temporary directories, and a log of the DOS functions called.
struct Drives : ::testing::Test {
    TestDoor t;
    test::TempDir other;
    // Points into t.door, so it is set only once the constructor has put the new Door there.
    Door* d = nullptr;
    // The AH of each interrupt 21h call in order; it grows until a test clears it.
    std::vector<int> functions;

    Drives() {
        for (const char* dir : {"BBS/DOOR", "BBS/FILES"})
            std::filesystem::create_directories(t.dir.path() + "/" + dir);
        std::filesystem::create_directories(other.path() + "/WORK");
        DosConfig c;
        c.drives = {{'C', t.dir.path()}, {'D', other.path()}};
        c.startDrive = 'C';
        c.shellHost = std::make_shared<HostShell>();
        c.fileSystem = std::make_shared<PosixFileSystem>();
        // A Door is built on a reference to its Pc, so the old Door goes first. Replacing the Pc
        // before that would leave a Door referring to a destroyed one.
        t.door.reset();
        t.pc = std::make_unique<Pc>(t.clock, c);
        t.door = std::make_unique<Door>(*t.pc);
        d = t.door.get();
        d->s.localMode = 1;
        SETLOCAL(*d, &d->s.localMode);
        // Watch interrupt 21h on its way to DOS.
        Machine& m = t.pc->machine;
        FarPtr dos = m.memory().vector(0x21);
        // Notes AH before the call, since DOS may change the registers, then puts the DOS vector
        // back while the call runs. With the spy still in the vector, intr would enter it again
        // without end. The registers pass by reference, so the caller gets DOS's results.
        FarPtr spy = m.installRoutine(Machine::kBiosSegment, [this, &m, dos](Regs& r) {
            functions.push_back(r.ah());
            m.memory().setVector(0x21, dos);
            m.intr(0x21, r);
            m.memory().setVector(0x21, spyAt);
        });
        // The handler needs its own address to hook itself again, and that is known only once
        // installRoutine has returned.
        spyAt = spy;
        m.memory().setVector(0x21, spy);
    }
    FarPtr spyAt;
    Dos& dos() { return t.pc->dos; }
    // Drives count from 0 for A, so 2 gives 'A' + 2 = 'C'. The directory comes without a leading
    // backslash, and the root as empty text, which makes "C:\".
    std::string where() { return std::string(1, char('A' + dos().currentDrive())) + ":\\" + dos().currentDirectory(dos().currentDrive()); }
};

TEST_F(Drives, GetdriveAndGetpath) {
    EXPECT_EQ(GETDRIVE(*d), "C:");
    EXPECT_EQ(functions, std::vector<int>{0x19});
    functions.clear();
    EXPECT_EQ(GETPATH(*d), "C:\\") << "the root: three characters";
    // 19h asks for the current drive and 47h for its directory.
    EXPECT_EQ(functions, (std::vector<int>{0x19, 0x47}));
    ASSERT_TRUE(dos().changeDirectory("C:\\BBS\\DOOR"));
    EXPECT_EQ(GETPATH(*d), "C:\\BBS\\DOOR");
    dos().selectDrive(3);
    EXPECT_EQ(GETDRIVE(*d), "D:");
    EXPECT_EQ(GETPATH(*d), "D:\\");
}

TEST_F(Drives, SetpathBringsBackDriveAndDirectory) {
    ASSERT_TRUE(dos().changeDirectory("C:\\BBS\\DOOR"));
    std::string path = GETPATH(*d);
    // What a sysop might do at the DOS prompt.
    dos().changeDirectory("C:\\BBS\\FILES");
    dos().selectDrive(3);
    dos().changeDirectory("D:\\WORK");
    functions.clear();
    // Both drives have moved by now, so this must restore C's directory as well as the selected
    // drive.
    SETPATH(*d, path);
    EXPECT_EQ(where(), "C:\\BBS\\DOOR");
    EXPECT_EQ(dos().currentDirectory(3), "WORK") << "the other drive keeps its own place";
    // Stops the test here when nothing was logged, because back() on an empty vector is undefined.
    ASSERT_GE(functions.size(), 1u);
    // Function 0Eh selects the drive, and it has to be the last call.
    EXPECT_EQ(functions.back(), 0x0E);
    EXPECT_EQ(t.row(0), "") << "no note";
}

TEST_F(Drives, LowerCaseDriveLetterSelectsTheSameDrive) {
    // Starts on D, so the test passes only if the small "c" really changes the drive.
    dos().selectDrive(3);
    SETPATH(*d, "c:\\bbs\\door");
    EXPECT_EQ(where(), "C:\\BBS\\DOOR");
}

TEST_F(Drives, PlaceThatCannotBeEnteredLeavesTheDoorWhereItIs) {
    struct Case {
        const char* name;
        std::string path;
        PathBack outcome;
        const char* note;
    };
    const Case cases[] = {
        {"empty text", "", PathBack::kNoPath, "The door's directory was not known; staying in D:\\WORK."},
        {"directory gone", "C:\\BBS\\GONE", PathBack::kGone, "Cannot return to C:\\BBS\\GONE; staying in D:\\WORK."},
        {"drive gone", "Q:\\BBS", PathBack::kGone, "Cannot return to Q:\\BBS; staying in D:\\WORK."},
    };
    for (const Case& c : cases) {
        dos().selectDrive(3);
        ASSERT_TRUE(dos().changeDirectory("D:\\WORK"));
        // Clears the previous case's note, so that row 0 can only show this one's.
        CLRWIN(*d);
        EXPECT_EQ(restorePath(*d, c.path), c.outcome) << c.name;
        EXPECT_EQ(where(), "D:\\WORK") << c.name;
        SETPATH(*d, c.path);
        EXPECT_EQ(where(), "D:\\WORK") << c.name;
        EXPECT_EQ(t.row(0), c.note) << c.name;
    }
}

}  // namespace
}  // namespace morvath
