/*
 * Turns named text values into a Settings object, taking each name through a lookup function so
 * that the environment and the command line share one set of checks. SettingsReader does the work:
 * it fetches a value, tests its form, and either stores it or reports it to one of two lists,
 * depending on whether the name came from an option. readSettings() runs its steps over one
 * Settings, and readSettingsFromEnvironment() supplies a lookup limited to permitted variables.
 * startDriveFor() later uses the resulting drive map to find the letter for a working directory.
 */
#include "host/start/settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace morvath {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// HOST:PORT with a port of 1..65535; the host may be empty (every address) or [v6].
// A listening line may ask for port 0: any free port, which it names when it waits.
bool hostAndPort(const std::string& s, bool anyPort = false) {
    // The last colon is the separator, so colons inside a bracketed address stay with the host:
    // "[::1]:23" gives port "23".
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    std::string port = s.substr(colon + 1);
    // Five digits at most keep the number within long before the range test; "99999" converts and
    // is then refused as above 65535.
    if (!allDigits(port) || port.size() > 5) return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= (anyPort ? 0 : 1) && n <= 65535;
}

}  // namespace

const char* const kLineForms =
    "a device path, stdio, fd:N, telnet-fd:N, connect:HOST:PORT, listen:HOST:PORT or none";

// The forms openLine() knows; the details are its business, this only catches typos.
bool knownLineForm(const std::string& v) {
    // Only "none" is accepted in any letter case; "stdio" and the prefixes below must be in lower
    // case.
    if (v == "stdio" || lower(v) == "none") return true;
    if (!v.empty() && v[0] == '/') return true;
    if (startsWith(v, "fd:")) return allDigits(v.substr(3));
    if (startsWith(v, "telnet-fd:")) return allDigits(v.substr(10));
    if (startsWith(v, "connect:")) return hostAndPort(v.substr(8));
    if (startsWith(v, "listen:")) return hostAndPort(v.substr(7), true);
    return false;
}

namespace {

bool executableFile(const std::string& path) {
    std::error_code ec;
    // Directories usually carry execute permission as well, so access() alone would accept them.
    return access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path, ec);
}

// The command interpreter as a path DOS can start: a name without '/' is looked
// up in PATH. Empty when there is no such program.
std::string shellPath(const std::string& name, const std::string& pathVariable) {
    if (name.find('/') != std::string::npos) return executableFile(name) ? name : std::string();
    size_t start = 0;
    // The comparison includes the end so that an empty last entry is seen: with "/bin:" the second
    // round starts at 5, the string's length, and yields "", which stands for the current
    // directory. An empty PATH gives that one entry too.
    while (start <= pathVariable.size()) {
        size_t end = pathVariable.find(':', start);
        if (end == std::string::npos) end = pathVariable.size();
        std::string dir = pathVariable.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (executableFile(candidate)) {
            std::error_code ec;
            std::filesystem::path p = std::filesystem::absolute(candidate, ec);
            // The result is made absolute so that it still names the same program after a change
            // of directory.
            return ec ? candidate : p.lexically_normal().string();
        }
        start = end + 1;
    }
    return {};
}

std::string normalDirectory(const std::string& v) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(v, ec);
    if (ec) return {};
    // Dots are resolved in the text only, without following symbolic links. "/srv/x/../bbs/"
    // becomes "/srv/bbs/" and then "/srv/bbs"; startDriveFor() relies on there being no final
    // slash except in "/" itself.
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

namespace {

// One reading of the settings: where each value comes from, and where a bad one
// is said (a bad value from the environment is said and replaced; one from the
// command line is an error of the command line).
struct SettingsReader {
    const EnvLookup& env;
    std::vector<std::string>* messages;
    const OptionNames& options;
    std::vector<std::string>* optionErrors;

    std::string get(const std::string& name) const {
        std::optional<std::string> v = env(name);
        return v ? *v : std::string();
    }
    std::string sourceOf(const std::string& name) const {
        auto it = options.find(name);
        return it != options.end() ? it->second : name;
    }
    void problem(const std::string& name, const std::string& value, const std::string& what,
                 const std::string& fallback) const {
        auto it = options.find(name);
        if (it != options.end()) {
            // An option spelled with a final '=' is joined directly to its value, others get a
            // space. The spelling must not be empty, because back() needs a character.
            const char* gap = it->second.back() == '=' ? "" : " ";
            if (optionErrors) optionErrors->push_back(it->second + gap + value + ": " + what);
        } else if (messages) {
            messages->push_back(name + "=" + value + ": " + what + "; " + fallback);
        }
    }

    // MORVATH_COM1-4, MORVATH_LINE, and the IRQs of COM3 and COM4.
    void lines(Settings& s) const {
        for (int i = 0; i < Settings::kPorts; ++i) {
            std::string name = "MORVATH_COM" + std::to_string(i + 1);
            std::string v = get(name);
            if (v.empty() || lower(v) == "none") continue;
            if (knownLineForm(v)) {
                s.com[i] = v;
                s.comSource[i] = sourceOf(name);
            } else {
                problem(name, v, std::string("not a line (") + kLineForms + ")",
                        "COM" + std::to_string(i + 1) + " has no line");
            }
        }
        // Asked through env rather than get(), so a line given as empty text differs from one not
        // given: the empty text fails the form test and is reported.
        if (std::optional<std::string> v = env(kLineSetting)) {
            if (knownLineForm(*v))
                s.line = lower(*v) == "none" ? "none" : *v;
            else
                problem(kLineSetting, *v, std::string("not a line (") + kLineForms + ")", "");
        }
        for (int i = 2; i < Settings::kPorts; ++i) {
            std::string name = "MORVATH_COM" + std::to_string(i + 1) + "_IRQ";
            std::string v = get(name);
            if (v.empty()) continue;
            // One digit is required, so "05" is refused; "5" for COM3 puts 5 in comIrq[2].
            if (allDigits(v) && v.size() == 1 && v[0] >= '2' && v[0] <= '7')
                s.comIrq[i] = v[0] - '0';
            else
                problem(name, v, "expected an IRQ from 2 to 7",
                        "COM" + std::to_string(i + 1) + " keeps IRQ " + std::to_string(s.comIrq[i]));
        }
    }

    // MORVATH_CONSOLE, MORVATH_NODE, MORVATH_CHARSET.
    void choices(Settings& s) const {
        std::string console = lower(get("MORVATH_CONSOLE"));
        if (console == "tty")
            s.console = ConsoleChoice::Tty;
        else if (console == "none")
            s.console = ConsoleChoice::None;
        else if (!console.empty())
            problem("MORVATH_CONSOLE", get("MORVATH_CONSOLE"), "expected tty or none", "deciding as if unset");

        if (std::string v = get("MORVATH_NODE"); !v.empty()) {
            // The length limit keeps std::stoi from throwing on overflow; the largest number
            // accepted is 99999.
            if (allDigits(v) && v.size() <= 5)
                s.node = std::stoi(v);
            else
                problem("MORVATH_NODE", v, "expected a node number", "the drop file's node is used");
        }

        std::string charset = lower(get("MORVATH_CHARSET"));
        if (charset == "utf8" || charset == "utf-8")
            s.charset = Charset::Utf8;
        else if (!charset.empty() && charset != "cp437")
            problem("MORVATH_CHARSET", get("MORVATH_CHARSET"), "expected cp437 or utf8", "sending CP437");
    }

    // MORVATH_SHELL, else SHELL, else /bin/sh.
    void shell(Settings& s) const {
        std::string path = get("PATH");
        std::string found;
        if (std::string v = get("MORVATH_SHELL"); !v.empty()) {
            found = shellPath(v, path);
            if (found.empty()) problem("MORVATH_SHELL", v, "no such program", "using the default shell");
        }
        // Reached when MORVATH_SHELL is unset or was rejected. A SHELL that names no program is
        // passed over without a message.
        if (found.empty()) {
            if (std::string v = get("SHELL"); !v.empty()) found = shellPath(v, path);
        }
        s.shell = found.empty() ? "/bin/sh" : found;
    }

    // MORVATH_DRIVE_A to MORVATH_DRIVE_Z.
    void drives(Settings& s) const {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            std::string name = std::string("MORVATH_DRIVE_") + letter;
            std::string v = get(name);
            if (v.empty()) continue;
            std::string dir = normalDirectory(v);
            std::error_code ec;
            // normalDirectory() returns an empty string when the path cannot be made absolute; the
            // error_code form makes a failed lookup count as "not a directory" instead of
            // throwing.
            if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
                problem(name, v, "not a directory",
                        letter == 'C' ? std::string("C: stays /") : std::string(1, letter) + ": is left out");
                continue;
            }
            s.drives[letter] = dir;
        }
    }
};

}  // namespace

Settings readSettings(const EnvLookup& env, std::vector<std::string>* messages,
                      const OptionNames& options, std::vector<std::string>* optionErrors) {
    const SettingsReader read{env, messages, options, optionErrors};
    Settings s;
    read.lines(s);
    read.choices(s);
    read.shell(s);
    s.screenDump = read.get("MORVATH_SCREEN_DUMP");
    s.recordDir = read.get("MORVATH_RECORD");
    read.drives(s);
    return s;
}

bool environmentMayGive(const std::string& name) {
    return startsWith(name, "MORVATH_") || name == "SHELL" || name == "PATH";
}

Settings readSettingsFromEnvironment() {
    std::vector<std::string> messages;
    Settings s = readSettings(
        [](const std::string& name) -> std::optional<std::string> {
            // Names outside the permitted set read as unset, so an environment variable called
            // "--line" cannot set the line.
            if (!environmentMayGive(name)) return std::nullopt;
            const char* v = std::getenv(name.c_str());
            if (!v) return std::nullopt;
            return std::string(v);
        },
        &messages);
    for (const std::string& m : messages) std::fprintf(stderr, "morvath: %s\n", m.c_str());
    return s;
}

char startDriveFor(const std::map<char, std::string>& drives, const std::string& cwd) {
    char best = 'C';
    size_t bestLength = 0;
    bool found = false;
    for (const auto& [letter, dir] : drives) {
        // The added slash keeps the match to whole path components: a drive on /srv holds /srv/bbs
        // but not /srvold.
        bool inside = dir == "/" || cwd == dir || startsWith(cwd, (dir + "/").c_str());
        if (!inside) continue;
        size_t length = dir == "/" ? 0 : dir.size();
        // With C on / and D on /srv, the directory /srv/bbs first gives C with length 0, then D
        // with length 4. The found flag lets a drive on / win over the default despite its zero
        // length. Equal lengths keep the earlier letter, as the map is in ascending order.
        if (!found || length > bestLength) {
            best = letter;
            bestLength = length;
            found = true;
        }
    }
    return best;
}

}  // namespace morvath
