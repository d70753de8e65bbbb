// DOS on Linux: interrupt 21h and the file, clock and process services the
// door's runtime library gave it.
//
// Paths: '\' and '/' both separate; "X:" names a drive, which maps to a host
// directory (C: is / unless configured); a name missing as written is looked
// up case-insensitively, component by component.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/ansi_console.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/dos_host.h"
#include "pc/machine/machine.h"

namespace morvath {

// Thrown by the end-the-program service; the door's top level catches it.
struct ProgramEnd {
    int status = 0;
};

// What the shell's wait keeps asking.
struct ShellWatch {
    std::function<bool()> stopRequested;  // the door must stop (the BBS hung up)
    std::function<bool()> terminalGone;   // the sysop's terminal went away
};

// The host's side of the sysop's command interpreter.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    // Runs shell (a path) in the host directory dir on the sysop's terminal and
    // waits for it; its exit status, or -1 when it could not be started. When watch
    // says so the shell and its jobs are ended; hungUp tells it was a stop request.
    virtual int run(const std::string& shell, const std::string& dir, const ShellWatch& watch, bool& hungUp) = 0;
    // Hangs up whatever the shells left running.
    virtual void hangUpLeftovers() = 0;
};

struct DosConfig {
    std::map<char, std::string> drives{{'C', "/"}};  // drive letter -> host directory
    char startDrive = 'C';
    std::string shell = "/bin/sh";  // the command interpreter
    // Called around the shell so the host can hand the terminal over and take it back.
    std::function<void()> beforeShell, afterShell;
    // Asked while the shell runs: true when the door must stop (the BBS hung up);
    // the shell and its jobs are then ended and the machine's hang-up is requested.
    std::function<bool()> stopRequested;
    // Asked while the shell runs: true when the sysop's terminal went away; the
    // shell and its jobs are then ended and the door goes on.
    std::function<bool()> shellTerminalGone;
    // The host's files and directories (required).
    std::shared_ptr<FileSystem> fileSystem;
    // Runs the shell; none: the command interpreter cannot be started.
    std::shared_ptr<ShellHost> shellHost;
};

class Dos {
public:
    Dos(Machine& machine, AnsiConsole& console, DosConfig config);
    ~Dos();
    void install();  // points vector 21h at the service

    // Interrupt 21h: 06h direct console output (DL; DL = FFh is input, see .cpp),
    // 0Eh select drive, 19h current drive, 25h/35h set/get vector, 3Bh chdir,
    // 3Dh open, 3Eh close, 47h current directory, 4Ch end the program.
    void service(Regs& r) {
        if (r.ah() == 0x06) return directOutput(r);  // once per byte a door shows: no detour
        serviceOther(r);
    }

    // Function 06h's work for one byte: what its byte entry does (the byte path
    // calls it while the machine finds the vector pointing here). On DOS, DL = FFh
    // asks for a key instead; the door never reads the keyboard this way, so FFh is
    // written like any other byte and shows CP437 glyph 255 (bulletins do contain
    // that byte).
    void showDirect(uint8_t b) {
        console_.write(b);
        machine_.noteActivity();
    }

    // ---- files, numbered as the runtime library numbers them (1, 2, ...) ----
    int freeFileNumber() const;
    // Sequential text file. false when it cannot be opened (the number stays free).
    bool openText(int fileNumber, const std::string& dosName);
    // Next line without its line end (CR LF, LF or CR); at the end an empty text.
    std::string readLine(int fileNumber, size_t maxBytes = SIZE_MAX);
    // Next byte, or -1 at the end.
    int readChar(int fileNumber) {
        HostFile* f = fileNumber == lastNumber_ ? lastFile_ : file(fileNumber);
        return f ? f->readChar() : -1;
    }
    // The next bytes as readChar gives them, up to max (a buffer's worth at
    // most); 0 at the end.
    size_t readBlock(int fileNumber, uint8_t* out, size_t max) {
        HostFile* f = fileNumber == lastNumber_ ? lastFile_ : file(fileNumber);
        return f ? f->readBlock(out, max) : 0;
    }
    // True after the last byte: the file's end, its first Ctrl-Z, or where a trailing
    // SAUCE record (with its comment block) begins.
    bool eof(int fileNumber) {
        HostFile* f = fileNumber == lastNumber_ ? lastFile_ : file(fileNumber);
        return f ? f->eof() : true;
    }
    // Record file of 1024-byte records, read-only; shared asks for deny-none.
    bool openRecords(int fileNumber, const std::string& dosName, bool shared);
    int64_t length(int fileNumber);
    // Reads record n (from 1) into buf; returns the bytes read (0..1024).
    int readRecord(int fileNumber, int32_t n, uint8_t* buf);
    void close(int fileNumber);
    void closeAll();
    int openFileCount() const;

    // ---- clock ----
    std::string dateText();  // "mm-dd-yyyy"
    std::string timeText();  // "hh:mm:ss"

    // ---- drives and directories ----
    bool changeDirectory(const std::string& dosPath);  // the drive the path names
    int currentDrive() const { return drive_; }      // 0 = A
    void selectDrive(int drive);
    std::string currentDirectory(int drive) const;   // without drive and leading '\'
    // Host path for a DOS name, resolving case; nullopt when a directory on the way is missing.
    std::optional<std::string> hostPath(const std::string& dosName) const;
    FileSystem& fileSystem() { return *config_.fileSystem; }

    // ---- process ----
    // Runs the command interpreter with an empty command line on the sysop's
    // terminal; returns its exit status, or -1 when it could not be started.
    int runShell();
    [[noreturn]] void endProgram(int status);

private:
    // Puts the host process in the current drive's directory (climbing to the
    // nearest one that still exists).
    void syncHostDirectory();
    void directOutput(Regs& r) {
        showDirect(r.dl());
        r.setAl(r.dl());
    }
    void serviceOther(Regs& r);
    void openHandle(Regs& r);
    void closeHandle(Regs& r);
    void tellDirectory(Regs& r);
    // The file numbered n, or null; the last one asked for is kept at hand
    // (forgotten when files open or close).
    HostFile* file(int n);
    int lastNumber_ = 0;
    HostFile* lastFile_ = nullptr;

    struct Impl;
    std::unique_ptr<Impl> impl_;
    Machine& machine_;
    AnsiConsole& console_;
    DosConfig config_;
    int drive_ = 2;
};

}  // namespace morvath
