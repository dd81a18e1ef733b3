// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks under a node of the organization tree: the company (every
// clock), one group, or one clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"

namespace operations {

struct Node {
  enum Kind { Company, Group, Clock };
  Kind kind = Company;
  std::int32_t group = 0;      // with Group
  std::uint64_t clock = 0;     // with Clock (the unique ID)
};

// Copies of the clock records under the node, in tree order; raises
// base::Exception for a group or clock that does not exist.
std::vector<config::ClockRecord> clocksUnder(const config::Configuration& cfg, const Node& node);

}  // namespace operations
