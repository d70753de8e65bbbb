// The record directory's fitness: recordings hold callers' names and all they saw.
#pragma once
#include <string>

namespace morvath {

// Whether dir may hold recordings: a directory (not a link) of this user's that
// other users cannot enter or read (its group may); false and why when not.
bool recordDirectoryFit(const std::string& dir, std::string* why);

}  // namespace morvath
