// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/stats/log_results.h"

#include "engine/errors.h"
#include "engine/host/external_sort.h"
#include "engine/session.h"

namespace engine::stats {

LogResults::LogResults(LogPass& pass, const std::uint8_t* settings, std::uint32_t firstDay, std::uint32_t days)
    : pass_(pass), shifts_(settings), firstDay_(firstDay), days_(days) {}

bool LogResults::load(std::uint32_t index) {
  if (!pass_.employee(index, employee_)) return false;
  // The schedule reads employee_ through this, so the period follows whichever employee was loaded
  // last; each load replaces the previous period.
  period_.emplace(shifts_, firstDay_, days_, [this](std::uint32_t day) { return employee_.shift(day); });
  pass_.startPunches(index);
  std::uint32_t times[ExternalSort::kBlockEntries];
  // Punches arrive in blocks of up to kBlockEntries until nextPunches returns 0.
  while (const std::uint32_t n = pass_.nextPunches(times, ExternalSort::kBlockEntries))
    for (std::uint32_t k = 0; k < n; ++k) period_->addPunch(times[k]);
  period_->finish();
  // Failure is judged from the session, not from the period's computation.
  return !pass_.session().failed();
}

}  // namespace engine::stats
