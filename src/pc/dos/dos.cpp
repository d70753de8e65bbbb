/*
 * Gives the door its DOS: interrupt 21h functions, numbered files, clock texts, drives and the
 * shell, all carried out on the host's file system. Each mapped drive pairs a host directory with
 * its own current directory, and resolve() turns a DOS name into a host path from these before a
 * file is opened. Files opened by number and handles opened through function 3Dh live in separate
 * tables, both emptied by closeAll(). The host process's own directory follows the current drive,
 * so changes of drive or directory and returns from the shell must bring the two back in step.
 */
#include "pc/dos/dos.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "pc/dos/dos_files.h"
#include "pc/dos/dos_paths.h"

namespace morvath {

namespace {

// Drives are numbered from 0 for A to 25 for Z throughout; function 0Eh also reports this count.
constexpr int kDrives = 26;
constexpr uint16_t kFirstHandle = 5;  // 0-4 are the standard devices
constexpr uint16_t kLastHandle = 254;
// Counts the closing NUL, so the longest directory that can be told has 63 characters.
constexpr size_t kCurrentDirBuffer = 64;

// A drive's host directory: absolute, without a trailing '/' (but "/" itself).
std::string normalizeRoot(FileSystem& fs, std::string dir) {
    // Stays empty, which the constructor takes to mean that the letter is not mapped.
    if (dir.empty()) return dir;
    if (dir[0] != '/') {
        // Fixes a relative directory to where the process is now, because the process changes
        // directory later: "doors" under /home/bbs becomes /home/bbs/doors.
        std::string cwd = fs.currentDirectory();
        dir = (cwd.empty() ? std::string("/") : cwd + "/") + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Leading, trailing and doubled slashes yield no empty parts: "/a//b/" gives a and b.
std::vector<std::string> splitHost(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        if (i > start) out.push_back(path.substr(start, i - start));
    }
    return out;
}

}  // namespace

struct Dos::Impl {
    struct Drive {
        bool valid = false;
        std::string root;               // host directory
        // Each drive remembers its own place, as in DOS, even while another drive is current.
        std::vector<std::string> cwd;   // current directory, host names below root
    };
    std::array<Drive, kDrives> drives;
    explicit Impl(FileSystem& f) : fs(f) {}
    FileSystem& fs;
    // Slot 0 stays unused because file numbers start at 1; a closed file leaves a null slot, so
    // the other numbers keep their places.
    std::vector<std::unique_ptr<HostFile>> files;         // by file number
    std::map<uint16_t, std::unique_ptr<FileData>> handles;  // DOS handle -> the open file

    bool validDrive(int d) const { return d >= 0 && d < kDrives && drives[size_t(d)].valid; }
    Drive& drive(int d) { return drives[size_t(d)]; }
    const Drive& drive(int d) const { return drives[size_t(d)]; }

    // Null stands for a number below 1, one past the table and one that is closed, so callers need
    // a single test.
    HostFile* file(int n) const {
        if (n < 1 || size_t(n) >= files.size()) return nullptr;
        return files[size_t(n)].get();
    }

    // The host path a DOS name stands for. The last part is the name as found
    // (any case) or as written when missing; every part before it must be a directory.
    std::optional<std::string> resolve(const std::string& name, int current, uint16_t* err) const {
        auto fail = [&](uint16_t e) -> std::optional<std::string> {
            if (err) *err = e;
            return std::nullopt;
        };
        // A host path ends at its first NUL, so a name holding one could otherwise stand for a
        // different, shorter path.
        if (name.find('\0') != std::string::npos) return fail(doserr::kFileNotFound);
        DosName dn = splitDosName(name);
        int d = dn.drive < 0 ? current : dn.drive;
        if (!validDrive(d)) return fail(doserr::kPathNotFound);
        const Drive& dr = drive(d);
        // Works on a copy of the drive's directory, so looking up a name never moves the drive,
        // whether it succeeds or fails.
        std::vector<std::string> comps = dn.absolute ? std::vector<std::string>{} : dr.cwd;
        if (dn.parts.empty()) return joinHost(dr.root, comps);
        for (size_t i = 0; i + 1 < dn.parts.size(); ++i)
            if (!enterPart(fs, dr.root, comps, dn.parts[i])) return fail(doserr::kPathNotFound);
        const std::string& last = dn.parts.back();
        // These two are steps through the tree, not entries to look up, so the answer is the
        // directory they lead to.
        if (last == "." || last == "..") {
            enterPart(fs, dr.root, comps, last);
            return joinHost(dr.root, comps);
        }
        std::string dir = joinHost(dr.root, comps);
        // A missing last part is not an error here; the name goes on as written and the open
        // reports the failure.
        auto found = findEntry(fs, dir, last, false);
        comps.push_back(found ? *found : last);
        return joinHost(dr.root, comps);
    }

    void closeHandles() { handles.clear(); }
};

Dos::Dos(Machine& machine, AnsiConsole& console, DosConfig config)
    : machine_(machine), console_(console), config_(std::move(config)) {
    // Checked first because Impl keeps a reference to the file system for its whole life.
    if (!config_.fileSystem) throw std::invalid_argument("DOS needs the host's file system");
    impl_ = std::make_unique<Impl>(*config_.fileSystem);
    for (const auto& [letter, dir] : config_.drives) {
        char c = letter;
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') continue;
        std::string root = normalizeRoot(*config_.fileSystem, dir);
        if (root.empty()) continue;
        // 'c' and 'C' share one slot, so the later entry replaces the earlier.
        impl_->drive(c - 'A') = {true, root, {}};
    }
    char start = config_.startDrive;
    if (start >= 'a' && start <= 'z') start = char(start - 'a' + 'A');
    // Falls back to 2, drive C, when the setting is no letter. If that drive is not mapped the
    // first mapped one is taken; with none mapped drive_ stays as it is and names fail to resolve.
    drive_ = (start >= 'A' && start <= 'Z') ? start - 'A' : 2;
    if (!impl_->validDrive(drive_)) {
        for (int d = 0; d < kDrives; ++d)
            if (impl_->validDrive(d)) {
                drive_ = d;
                break;
            }
    }
    // The start drive's current directory is where the host process is, when that
    // lies under the drive's directory; otherwise its root.
    if (impl_->validDrive(drive_)) {
        Impl::Drive& dr = impl_->drive(drive_);
        std::string cwd = config_.fileSystem->currentDirectory();
        std::string root = dr.root;
        // The process's directory is normally reported with links resolved, so the root is
        // compared in that form too; dr.root itself keeps the configured spelling.
        if (std::string real = config_.fileSystem->canonical(root); !real.empty()) root = real;
        // The added slash stops /srv/dosbox from counting as under /srv/dos. With that root,
        // /srv/dos/GAMES/X gives the parts GAMES and X.
        if (!cwd.empty() && (root == "/" || cwd == root || cwd.compare(0, root.size() + 1, root + "/") == 0))
            dr.cwd = splitHost(root == "/" ? cwd : cwd.substr(root.size()));
    }
}

Dos::~Dos() { closeAll(); }

void Dos::install() {
    // The machine keeps this object's address in the routine, and again in the byte entry below,
    // so the object must stay in place for as long as the machine can call it.
    FarPtr p = machine_.installRoutine(Machine::kBiosSegment, [this](Regs& r) { service(r); });
    // Function 06h, once per byte a door shows, is also served without a register record.
    machine_.setByteEntry(0x21, p, 0x06, [](void* self, uint8_t b) { static_cast<Dos*>(self)->showDirect(b); }, this);
    machine_.memory().setVector(0x21, p);
}

namespace {

// DOS reports an error as a code in AX with carry set. Functions that can fail must therefore
// clear carry themselves on success, or the door would see a stale flag.
void fail(Regs& r, uint16_t code) {
    r.ax = code;
    r.setCarry(true);
}

}  // namespace

void Dos::serviceOther(Regs& r) {
    Memory& mem = machine_.memory();
    switch (r.ah()) {
        case 0x06:  // direct console output
            directOutput(r);
            break;
        case 0x0E:  // select drive
            // An unmapped drive is ignored without an error, and AL says 26 either way; a program
            // learns whether the change took by asking function 19h.
            selectDrive(r.dl());
            r.setAl(kDrives);
            break;
        case 0x19:  // current drive
            r.setAl(uint8_t(drive_));
            break;
        case 0x25:  // set vector
            mem.setVector(r.al(), {r.ds, r.dx});
            break;
        case 0x35: {  // get vector
            FarPtr v = mem.vector(r.al());
            r.es = v.segment;
            r.bx = v.offset;
            break;
        }
        case 0x3B:  // change directory
            if (!changeDirectory(mem.readAsciiz({r.ds, r.dx}, 4096))) return fail(r, doserr::kPathNotFound);
            r.setCarry(false);
            break;
        case 0x3D:  // open existing file
            openHandle(r);
            break;
        case 0x3E:  // close handle
            closeHandle(r);
            break;
        case 0x47:  // current directory of drive DL (0 the default, 1 A)
            tellDirectory(r);
            break;
        case 0x4C:  // end the program
            // Leaves by throwing ProgramEnd, so control does not run on into the default case.
            endProgram(r.al());
        default:
            fail(r, doserr::kInvalidFunction);
            break;
    }
}

// Function 3Dh: the sharing bits mean nothing on Linux.
void Dos::openHandle(Regs& r) {
    std::string name = machine_.memory().readAsciiz({r.ds, r.dx}, 4096);
    uint16_t err = 0;
    auto host = impl_->resolve(name, drive_, &err);
    if (!host) return fail(r, err);
    // Takes the lowest free handle: with 5 and 6 open and 5 then closed, the next open gets 5
    // again. The search comes before the open, so a full table opens no host file.
    uint16_t handle = kFirstHandle;
    while (handle <= kLastHandle && impl_->handles.count(handle)) ++handle;
    if (handle > kLastHandle) return fail(r, doserr::kTooManyOpenFiles);
    // The low three bits of AL are the access mode; the mask drops the sharing bits above them.
    std::unique_ptr<FileData> data = impl_->fs.open(*host, r.al() & 0x07, err, nullptr);
    if (!data) return fail(r, err);
    impl_->handles[handle] = std::move(data);
    r.ax = handle;
    r.setCarry(false);
}

void Dos::closeHandle(Regs& r) {
    // Handles 0 to 4 are never in this table, so closing a standard device reports an invalid
    // handle.
    auto it = impl_->handles.find(r.bx);
    if (it == impl_->handles.end()) return fail(r, doserr::kInvalidHandle);
    impl_->handles.erase(it);
    r.setCarry(false);
}

// Function 47h: the directory into DS:SI, without the drive or a leading backslash.
void Dos::tellDirectory(Regs& r) {
    int d = r.dl() == 0 ? drive_ : r.dl() - 1;
    // Must come before currentDirectory(), whose empty answer means the root as well as an
    // unmapped drive.
    if (!impl_->validDrive(d)) return fail(r, doserr::kInvalidDrive);
    std::string dir = currentDirectory(d);
    // DOS paths fit 64 bytes; a deeper host directory cannot be told in them.
    if (dir.size() >= kCurrentDirBuffer) return fail(r, doserr::kPathNotFound);
    dir.push_back('\0');
    machine_.memory().writeBytes({r.ds, r.si}, dir.data(), dir.size());
    r.setCarry(false);
}

// ---- files ----

int Dos::freeFileNumber() const {
    // Finds the lowest free number; the loop ends at the latest one past the table, where file()
    // gives null.
    int n = 1;
    while (impl_->file(n)) ++n;
    return n;
}

bool Dos::openText(int fileNumber, const std::string& dosName) { return openRecords(fileNumber, dosName, false); }

bool Dos::openRecords(int fileNumber, const std::string& dosName, bool /*shared*/) {
    // Linux has no DOS sharing modes: shared or not, the file is opened read-only.
    if (fileNumber < 1 || impl_->file(fileNumber)) return false;
    // A number already in use was refused above, so an open file is never replaced and must be
    // closed first.
    auto host = impl_->resolve(dosName, drive_, nullptr);
    if (!host) return false;
    uint16_t err = 0;
    std::unique_ptr<FileData> data = impl_->fs.open(*host, 0, err, nullptr);
    if (!data) return false;
    // Opening number 3 on an empty table makes four slots, with 0 to 2 null. The table grows only
    // after the open succeeded.
    if (impl_->files.size() <= size_t(fileNumber)) impl_->files.resize(size_t(fileNumber) + 1);
    impl_->files[size_t(fileNumber)] = std::make_unique<HostFile>(std::move(data));
    // A null may also be remembered for this very number, from a file() call made before it was
    // open.
    lastNumber_ = 0;  // the table may have moved
    lastFile_ = nullptr;
    return true;
}

std::string Dos::readLine(int fileNumber, size_t maxBytes) {
    HostFile* f = impl_->file(fileNumber);
    // A number that is not open gives an empty line, just as a blank line in the file would;
    // length() and readRecord() likewise answer 0.
    return f ? f->readLine(maxBytes) : std::string();
}

// Remembers the answer even when it is null, so whatever changes the file table must clear the
// pair, as openRecords(), close() and closeAll() do.
HostFile* Dos::file(int n) {
    lastNumber_ = n;
    lastFile_ = impl_->file(n);
    return lastFile_;
}

int64_t Dos::length(int fileNumber) {
    HostFile* f = impl_->file(fileNumber);
    return f ? f->length() : 0;
}

int Dos::readRecord(int fileNumber, int32_t n, uint8_t* buf) {
    HostFile* f = impl_->file(fileNumber);
    return f ? f->readRecord(n, buf) : 0;
}

void Dos::close(int fileNumber) {
    if (impl_->file(fileNumber)) impl_->files[size_t(fileNumber)].reset();
    lastNumber_ = 0;
    lastFile_ = nullptr;
}

void Dos::closeAll() {
    // The remembered pointer is dropped before the files it may point to are destroyed.
    lastNumber_ = 0;
    lastFile_ = nullptr;
    impl_->files.clear();
    impl_->closeHandles();
}

int Dos::openFileCount() const {
    // Counts handles and numbered files together, passing over the null slots of closed files.
    int n = int(impl_->handles.size());
    for (const auto& f : impl_->files)
        if (f) ++n;
    return n;
}

// ---- clock ----

std::string Dos::dateText() {
    std::tm t = machine_.clock().localTime();
    char buf[32];
    // tm_mon counts from 0 and tm_year from 1900: 0, 5 and 95 give 01-05-1995.
    snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buf;
}

std::string Dos::timeText() {
    std::tm t = machine_.clock().localTime();
    char buf[32];
    snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// ---- drives and directories ----

bool Dos::changeDirectory(const std::string& dosPath) {
    if (dosPath.empty() || dosPath.find('\0') != std::string::npos) return false;
    DosName dn = splitDosName(dosPath);
    int d = dn.drive < 0 ? drive_ : dn.drive;
    if (!impl_->validDrive(d)) return false;
    Impl::Drive& dr = impl_->drive(d);
    // The walk is done on a copy that replaces dr.cwd only after every check has passed, so a
    // failed change leaves the drive where it was.
    std::vector<std::string> comps = dn.absolute ? std::vector<std::string>{} : dr.cwd;
    for (const auto& part : dn.parts)
        if (!enterPart(impl_->fs, dr.root, comps, part)) return false;
    std::string host = joinHost(dr.root, comps);
    if (!impl_->fs.enterable(host)) return false;
    // Only the current drive moves the host process; for another drive the place is just stored,
    // and selectDrive() applies it later.
    if (d == drive_ && !impl_->fs.changeDirectory(host)) return false;
    dr.cwd = std::move(comps);
    return true;
}

void Dos::selectDrive(int drive) {
    if (!impl_->validDrive(drive)) return;
    drive_ = drive;
    syncHostDirectory();
}

// Parts are joined by backslashes in the host's spelling: GAMES and X give GAMES\X, and the root
// gives an empty string.
std::string Dos::currentDirectory(int drive) const {
    if (!impl_->validDrive(drive)) return {};
    std::string out;
    for (const auto& c : impl_->drive(drive).cwd) {
        if (!out.empty()) out.push_back('\\');
        out += c;
    }
    return out;
}

std::optional<std::string> Dos::hostPath(const std::string& dosName) const {
    return impl_->resolve(dosName, drive_, nullptr);
}

void Dos::syncHostDirectory() {
    if (!impl_->validDrive(drive_)) return;
    // The reference matters: parts dropped below are gone from the drive's own directory too. With
    // a/b current and b removed, a is tried next, then the root, where the loop stops even if that
    // fails.
    Impl::Drive& dr = impl_->drive(drive_);
    // A directory that has gone (removed from a shell) gives way to its nearest parent.
    while (!impl_->fs.changeDirectory(joinHost(dr.root, dr.cwd)) && !dr.cwd.empty()) dr.cwd.pop_back();
}

// ---- process ----

int Dos::runShell() {
    if (config_.beforeShell) config_.beforeShell();
    std::string shell = config_.shell;
    // A relative shell is made absolute before it is run in the drive's directory. A bare name is
    // thus looked for in the host's current directory, not along PATH.
    if (!shell.empty() && shell[0] != '/') {
        std::string cwd = impl_->fs.currentDirectory();
        if (!cwd.empty()) shell = cwd + "/" + shell;
    }
    std::string dir = impl_->validDrive(drive_) ? joinHost(impl_->drive(drive_).root, impl_->drive(drive_).cwd) : "";
    // Stays -1 when no shell host or no shell is configured; beforeShell and afterShell are called
    // even then.
    int status = -1;
    if (config_.shellHost && !shell.empty()) {
        ShellWatch watch{config_.stopRequested, config_.shellTerminalGone};
        bool hungUp = false;
        status = config_.shellHost->run(shell, dir, watch, hungUp);
        // The hang-up is only requested here, so afterShell and the directory sync still run.
        if (hungUp) machine_.requestHangup();
    }
    if (config_.afterShell) config_.afterShell();
    // The shell's directory changes stayed in its own process; the door's place
    // stands, unless the shell removed it.
    syncHostDirectory();
    return status;
}

// The exception unwinds out of the interrupt service, so whoever runs the machine must catch
// ProgramEnd to get the exit status.
void Dos::endProgram(int status) { throw ProgramEnd{status}; }

}  // namespace morvath
