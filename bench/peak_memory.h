// SPDX-License-Identifier: GPL-3.0-or-later
// The process's memory as the benchmarks report it, from /proc/self.
#pragma once

#include <fstream>
#include <string>

namespace bench_support {

// A field of /proc/self/status in KiB: "VmHWM:" (the peak) or "VmRSS:".
inline long statusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

inline long peakRssKb() { return statusKb("VmHWM:"); }

// Starts the peak resident set afresh, so each benchmark reports its own.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench_support
