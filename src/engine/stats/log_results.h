// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance results of the employees of a finished log pass, one
// employee at a time: what the reports over the attendance log write.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/log_pass.h"
#include "engine/stats/attendance.h"

namespace engine::stats {

class LogResults {
 public:
  // settings: the bound settings image (its shifts); the period as day
  // numbers (2000-01-01 is day 1).
  LogResults(LogPass& pass, const std::uint8_t* settings, std::uint32_t firstDay, std::uint32_t days);

  std::uint32_t employeeCount() const { return pass_.employeeCount(); }
  // Computes employee index (user ID order); false on an engine failure.
  bool load(std::uint32_t index);
  const LogEmployee& employee() const { return employee_; }
  const EmployeePeriod& period() const { return *period_; }
  const ShiftTable& shifts() const { return shifts_; }

 private:
  LogPass& pass_;
  ShiftTable shifts_;
  std::uint32_t firstDay_, days_;
  LogEmployee employee_;
  std::optional<EmployeePeriod> period_;
};

}  // namespace engine::stats
