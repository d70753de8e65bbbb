// The door's two input files: its own MORVATH.CNF and the BBS's DOOR.SYS.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "session/session.h"

namespace morvath {

struct Door;

// Reads the configuration file; ends the program when it cannot be read.
// Leaves the file open (its number in Door::cnfFile).
void READCNF(Door& d, const Text& name);
// Fills the session record from the drop file: 0 when read, 1 when it cannot be
// opened. The file is the one start-up read (Door::cfg.dropFile), else
// dropFilePath + "\\DOOR.SYS" through DOS. DOOR.SYS and DOOR32.SYS are told
// apart by their first line.
int16_t READDOOR(Door& d);

// What is read of a start file (MORVATH.CNF, a drop file): no field lies past
// line 64 or needs more than 1024 bytes, so the rest of a larger file is never kept.
constexpr size_t kStartFileLines = 64;
constexpr size_t kStartFileLineBytes = 1024;

enum class DropFileKind { DoorSys, Door32Sys, DorInfo };
// DORINFOn.DEF is told by its name (its first line is the BBS's name); DOOR.SYS
// and DOOR32.SYS by their first line.
DropFileKind dropFileKind(const std::vector<Text>& lines, const Text& path = Text());
// The node a DORINFOn.DEF's name gives (DORINFO1.DEF: 1), or -1 for another name.
int dorInfoNode(const Text& path);
// Whether lines are one of the drop files the door reads: line 1 a COM port
// (DOOR.SYS: COM0: to COMn:, any case, the colon optional) with the lines up to
// the caller's minutes (19), a DOOR32.SYS comm type (0, 1, 2) with its lines
// up to the minutes (9), or, for a file named DORINFOn.DEF, a COM port on line 4
// and the minutes on line 12. When not, expected says what was looked for.
bool isDropFile(const std::vector<Text>& lines, std::string* expected, const Text& path = Text());
// The session fields a drop file's lines give, as READDOOR takes them (local
// mode and the caller's port included); sysopName stands in where the file has none.
// path: the file's name, which tells a DORINFOn.DEF (and its node).
void fillFromDropFile(DoorSession& s, const std::vector<Text>& lines, const Text& sysopName,
                      const Text& path = Text());
// The node as the drop file states it, for the sysop (the log, --who): DOOR.SYS
// line 4 (whatever line 40 says), DOOR32.SYS line 11, the n of DORINFOn.DEF.
int nodeAsStated(const std::vector<Text>& lines, const Text& path);
// Turns a name into its proper case: all small, the first character raised.
Text properCase(const Text& s);

}  // namespace morvath
