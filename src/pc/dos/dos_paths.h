// DOS names on a host tree: an optional drive letter, components separated by
// '\' or '/', each looked up case-insensitively when it is missing as written.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos_host.h"

namespace morvath {

struct DosName {
    int drive = -1;  // 0 = A; -1 when the name gives none
    bool absolute = false;
    std::vector<std::string> parts;  // as written; empty parts dropped
};

DosName splitDosName(const std::string& name);

// Host path of components under a drive's host root.
std::string joinHost(const std::string& root, const std::vector<std::string>& comps);

// The name of the entry `name` in host directory dirHost: the name itself when it
// exists, else a case-insensitive match; when wantDir, only a directory counts.
std::optional<std::string> findEntry(FileSystem& fs, const std::string& dirHost, const std::string& name,
                                     bool wantDir);

// Applies one directory part to resolved components: "." stays, ".." goes up but
// never above the root, any other part must be an existing directory.
bool enterPart(FileSystem& fs, const std::string& root, std::vector<std::string>& comps, const std::string& part);

}  // namespace morvath
