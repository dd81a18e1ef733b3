// SPDX-License-Identifier: GPL-3.0-or-later
// Which clocks are online: one long-lived P2P client asks the server, for
// every clock, whether it knows the clock (a resolve-only probe). The owner
// calls tick() every kTickMs; each tick first reports every clock whose probe
// has ended and then probes it again, and gives up on a probe that stays
// unanswered for five ticks, which counts as offline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "devconn/p2p.h"

namespace operations {

class ClockStatusMonitor {
 public:
  static constexpr int kTickMs = 2000;
  static constexpr int kMaxTicks = 4;  // a probe unanswered for more ticks is given up

  struct Report {
    std::uint64_t uniqueId;
    bool online;
    // False until a probe of the clock has ended (answered or given up):
    // `online` is then only the initial offline.
    bool known;
    bool probing;  // a probe is on its way
  };
  // Called at the end of every tick with the clocks whose state is shown
  // (those not being probed at the start of the tick), on the ticking thread.
  using Observer = std::function<void(const std::vector<Report>&)>;

  ClockStatusMonitor(devconn::P2pManager client, Observer observer);
  ~ClockStatusMonitor();
  ClockStatusMonitor(const ClockStatusMonitor&) = delete;
  ClockStatusMonitor& operator=(const ClockStatusMonitor&) = delete;

  // Replaces the watched clocks (all offline, not probing) and the client.
  void reset(devconn::P2pManager client, const std::vector<std::uint64_t>& clocks);
  // Watches these clocks with the same client: the clocks watched already
  // keep their state and probe, new ones start offline and not probing.
  void setClocks(const std::vector<std::uint64_t>& clocks);
  void tick();

  // The state now, for every watched clock in the order given.
  std::vector<Report> snapshot() const;

 private:
  struct Entry {
    bool probing = false;
    int ticks = 0;
    bool online = false;
    bool known = false;
    std::uint64_t generation = 0;  // of the pending probe: older answers are dropped
    devconn::P2pConnectionAttempt probe;
  };
  struct Shared;

  std::shared_ptr<Shared> shared_;
  Observer observer_;
};

}  // namespace operations
