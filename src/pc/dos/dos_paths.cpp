/*
 * Cuts a DOS name into drive, absolute flag and parts, and matches parts to real host entries one
 * directory at a time. splitDosName works on the text alone, while findEntry asks the file system
 * for the host's spelling. enterPart collects those spellings, so joinHost can build the path
 * without another lookup.
 */
#include "pc/dos/dos_paths.h"

#include <algorithm>

namespace morvath {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool exists(FileSystem& fs, const std::string& path, bool wantDir) {
    EntryKind k = fs.kind(path);
    return k != EntryKind::Missing && (!wantDir || k == EntryKind::Directory);
}

std::string child(const std::string& dir, const std::string& name) {
    // A root of "/" gives "/bbs", not "//bbs".
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

DosName splitDosName(const std::string& name) {
    DosName out;
    size_t i = 0;
    if (name.size() >= 2 && name[1] == ':') {
        char c = name[0];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        // "c:\Bbs\x" gives drive 2, absolute, parts "Bbs" and "x"; in "1:x" the colon stays part
        // of the name.
        if (c >= 'A' && c <= 'Z') {
            out.drive = c - 'A';
            i = 2;
        }
    }
    auto isSep = [](char c) { return c == '\\' || c == '/'; };
    out.absolute = i < name.size() && isSep(name[i]);
    while (i < name.size()) {
        while (i < name.size() && isSep(name[i])) ++i;
        size_t start = i;
        while (i < name.size() && !isSep(name[i])) ++i;
        if (i > start) out.parts.push_back(name.substr(start, i - start));
    }
    return out;
}

std::string joinHost(const std::string& root, const std::vector<std::string>& comps) {
    std::string out = root;
    for (const auto& c : comps) out = child(out, c);
    return out;
}

std::optional<std::string> findEntry(FileSystem& fs, const std::string& dirHost, const std::string& name,
                                     bool wantDir) {
    // An empty name would otherwise match dirHost itself.
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    if (exists(fs, child(dirHost, name), wantDir)) return name;
    std::vector<std::string> entries;
    if (!fs.list(dirHost, entries)) return std::nullopt;
    std::vector<std::string> matches;
    for (const std::string& entry : entries)
        if (entry != "." && entry != ".." && sameIgnoringCase(entry, name)) matches.push_back(entry);
    std::sort(matches.begin(), matches.end());  // the same pick every time
    // Each match is tested again for its kind: when a directory is wanted, a file "DATA" is passed
    // over for a directory "data".
    for (const auto& m : matches)
        if (exists(fs, child(dirHost, m), wantDir)) return m;
    return std::nullopt;
}

bool enterPart(FileSystem& fs, const std::string& root, std::vector<std::string>& comps, const std::string& part) {
    if (part == ".") return true;
    if (part == "..") {
        if (!comps.empty()) comps.pop_back();
        return true;
    }
    auto found = findEntry(fs, joinHost(root, comps), part, true);
    // On failure comps keeps the parts entered so far.
    if (!found) return false;
    comps.push_back(*found);
    return true;
}

}  // namespace morvath
