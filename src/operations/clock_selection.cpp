#include "operations/clock_selection.h"

namespace operations {

std::vector<config::ClockRecord> clocksUnder(const config::Configuration& cfg, const Node& node) {
  std::vector<config::ClockRecord> clocks;
  for (const auto& clock : cfg.devices) {
    const bool under = node.kind == Node::Company || (node.kind == Node::Group && clock.group == node.group) ||
                       (node.kind == Node::Clock && clock.unique_id == node.clock);
    if (under) clocks.push_back(clock);
  }
  return clocks;
}

}  // namespace operations
