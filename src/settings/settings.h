// The session's settings, one record read once at start (the host parses the
// environment and the command line into it), and what the start asks the host of
// the descriptors it inherited. Plain data and an interface, beside the PC: the
// door's start and the host read them.
#pragma once
#include <array>
#include <map>
#include <string>

namespace morvath {

enum class ConsoleChoice { Default, Tty, None };
// What the caller's line carries: the door's CP437 bytes as they are, or UTF-8.
enum class Charset { Cp437, Utf8 };

struct Settings {
    static constexpr int kPorts = 4;
    // Line wiring per port (index 0 = COM1); empty: none given (no UART there).
    std::array<std::string, kPorts> com;
    // Where each port's wiring came from ("MORVATH_COM1", "--com1"), for messages.
    std::array<std::string, kPorts> comSource;
    // The caller's line for whatever port the drop file names (--line); empty: none.
    std::string line;
    // The IRQ each port's UART raises (COM1 and COM2 are fixed at 4 and 3).
    std::array<int, kPorts> comIrq{4, 3, 4, 3};
    ConsoleChoice console = ConsoleChoice::Default;
    Charset charset = Charset::Cp437;
    std::string shell = "/bin/sh";
    std::string screenDump;                    // empty: no dump
    std::string recordDir;                     // where the caller's stream is recorded; empty: not
    std::map<char, std::string> drives{{'C', "/"}};  // letter -> host directory
    std::string dropFile;    // --dropfile: the drop file or its directory; empty: MORVATH.CNF says
    std::string doorDir;     // --dir: the door's own directory; empty: where it was started
    std::string log;         // --log: the session log; empty: none
    bool syslog = true;      // failed starts also go to the system log
    std::string sysopName = "Sysop";  // for drop files that do not name the sysop
    int node = -1;  // --node: the node the sysop knows the session by; -1: as the drop file states it
};

enum class DescriptorKind { Closed, Socket, Tty, Pipe, Other };

// The host's answers about inherited descriptors.
class HostDescriptors {
public:
    virtual ~HostDescriptors() = default;
    virtual DescriptorKind kind(int fd) = 0;
    // Both descriptors open on the same file, socket, pipe or terminal.
    virtual bool sameObject(int a, int b) = 0;
    // fd is the process's controlling terminal.
    virtual bool controllingTerminal(int fd) = 0;
};

}  // namespace morvath
