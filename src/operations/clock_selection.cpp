// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/clock_selection.h"

#include "base/exceptions.h"
#include "base/format.h"
#include "config/organization.h"
#include "config/text_forms.h"

namespace operations {

std::vector<config::ClockRecord> clocksUnder(const config::Configuration& cfg, const Node& node) {
  std::vector<config::ClockRecord> clocks;
  // Company walks every group's clocks first and then the ungrouped ones, so the result follows
  // the tree and not the order in the settings.
  const config::Tree tree = config::buildTree(cfg);
  switch (node.kind) {
    case Node::Company:
      for (const config::TreeGroup& g : tree.groups)
        for (const config::ClockRecord* c : g.clocks) clocks.push_back(*c);
      for (const config::ClockRecord* c : tree.ungrouped) clocks.push_back(*c);
      break;
    case Node::Group: {
      // Only an unknown group ID throws; a group that exists but holds no clocks yields an empty
      // list.
      bool found = false;
      for (const config::TreeGroup& g : tree.groups) {
        if (g.group->id != node.group) continue;
        found = true;
        for (const config::ClockRecord* c : g.clocks) clocks.push_back(*c);
      }
      if (!found) throw base::Exception(base::Format(u"There is no group {0}.", node.group));
      break;
    }
    case Node::Clock: {
      // A single clock is looked up in the settings directly, not through the tree, and is copied
      // even when it belongs to no group.
      const config::ClockRecord* c = cfg.findClock(node.clock);
      if (c == nullptr)
        throw base::Exception(base::Format(u"There is no time clock {0}.", config::formatUniqueId(node.clock)));
      clocks.push_back(*c);
      break;
    }
  }
  return clocks;
}

}  // namespace operations
