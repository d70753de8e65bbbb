// Paging prompts: the page check after every line end, and Press Any Key.
#pragma once

namespace morvath {

struct Door;

void MORECHK(Door& d);
void ANYKEY(Door& d);

}  // namespace morvath
