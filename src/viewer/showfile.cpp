#include "viewer/showfile.h"

#include "startup/door.h"

namespace morvath {

// Interim: the paged viewer comes with key input.
void SHOWFILE(Door&, const Text&) {}

}  // namespace morvath
