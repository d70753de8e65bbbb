// The news door's main flow, and the top level that runs it to its end.
#pragma once

namespace morvath {

struct Door;

// Sends the bulletin byte by byte (ANSI or plain by the caller's graphics); it stays open.
void sendBulletin(Door& d);
// The whole flow; ends the program (never returns normally).
[[noreturn]] void newsDoorMain(Door& d);
// Runs the flow until the program ends and returns the exit status; files are closed.
int runNewsDoor(Door& d);

}  // namespace morvath
