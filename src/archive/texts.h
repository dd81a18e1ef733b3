// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of clock times as the archive's exports write them.
#pragma once

#include <cstdint>
#include <string>

namespace archive {

// Appends "YYYY-MM-DD" / "HH:MM:SS" of a clock time (seconds since
// 2000-01-01 00:00).
void appendClockDate(std::string& out, std::uint32_t seconds);
void appendClockTimeOfDay(std::string& out, std::uint32_t seconds);

}  // namespace archive
