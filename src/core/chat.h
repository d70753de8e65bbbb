// Sysop chat with word wrap at column 76.
#pragma once
#include <cstdint>

namespace morvath {
struct Door;
void DOCHAT(Door& d);
void CHATKEY(Door& d, int16_t& key);  // may turn a blank on a full line into 13
void WRAPWORD(Door& d);
}  // namespace morvath
