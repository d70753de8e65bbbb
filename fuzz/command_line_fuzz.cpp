// The command line (and environment values) on any bytes: NUL-separated
// arguments, a few of them read as environment values instead. The parser never
// faults, an error is one line, and what it accepts is a line form it knows.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/start/command_line.h"

using namespace morvath;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(data[i]));
        }
    }
    args.push_back(cur);
    // Arguments that start with '=' are environment values of the settings, in turn.
    static const char* const kNames[] = {"MORVATH_COM1", "MORVATH_COM3_IRQ", "MORVATH_CONSOLE", "MORVATH_DRIVE_D",
                                         "MORVATH_SCREEN_DUMP"};
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    size_t n = 0;
    for (const std::string& a : args) {
        if (!a.empty() && a[0] == '=')
            env[kNames[n++ % 5]] = a.substr(1);
        else
            options.push_back(a);
    }
    CommandLine c = parseCommandLine(options, [&](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
    if (c.action == CommandAction::Error && (c.error.empty() || c.error.find('\n') != std::string::npos)) {
        // A value with a line end in it may show it; the message itself is one line.
        bool valueHasNewline = false;
        for (const std::string& o : options) valueHasNewline = valueHasNewline || o.find('\n') != std::string::npos;
        if (c.error.empty() || !valueHasNewline) std::abort();
    }
    if (c.action == CommandAction::Run) {
        for (const std::string& line : c.settings.com)
            if (!line.empty() && !knownLineForm(line)) std::abort();
        if (!c.settings.line.empty() && !knownLineForm(c.settings.line)) std::abort();
        for (int irq : c.settings.comIrq)
            if (irq < 2 || irq > 7) std::abort();
    }
    return 0;
}
