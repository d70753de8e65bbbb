// GETTIME: seconds since 1970-01-01 00:00:00 of the PC's local clock, from the DOS
// date and time texts at the first reading, counted on by the machine's steady clock.
#pragma once
#include <cstdint>
#include <string>

namespace morvath {

struct Door;

void DAYTABLE();
int32_t GETTIME(Door& d);
// The count for a date text "mm-dd-yyyy" and a time text "hh:mm:ss".
int32_t secondsFromTexts(const std::string& date, const std::string& time);

}  // namespace morvath
