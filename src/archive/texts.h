// Texts of clock times and identities as the archive's exports write them.
#pragma once

#include <cstdint>
#include <string>

namespace archive {

// Appends "YYYY-MM-DD" / "HH:MM:SS" of a clock time (seconds since
// 2000-01-01 00:00; the clocks count every fourth year as a leap year).
void appendClockDate(std::string& out, std::uint32_t seconds);
void appendClockTimeOfDay(std::string& out, std::uint32_t seconds);
// "XXXXXXXX-XXXXXXXX", the program's usual form of a clock's unique ID.
void appendUniqueId(std::string& out, std::uint64_t uniqueId);

// Whole days from 2000-01-01 (day 0) to the date, for a date of the clocks'
// calendar; -1 when it is not one (or lies outside 2000-2099).
std::int64_t clockDayOf(int year, int month, int day);

}  // namespace archive
