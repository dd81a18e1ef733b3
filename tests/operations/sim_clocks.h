// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated clocks behind an in-process stand-in server, and the network
// the workflows reach them through, with the connect waits and the P2P
// clients' timers running `scale` times faster.
#pragma once

#include <memory>
#include <string>

#include "base/texts.h"
#include "clock-sim/clock.h"
#include "config/configuration.h"
#include "integration/sim_network.h"
#include "operations/clock_network.h"
#include "rudp/clock.h"

namespace testing_support {

struct SimClocks {
  explicit SimClocks(double timeScale = 10.0, p2p_server::Options options = {}) : sim(options), scale(timeScale) {
    base::setUiLanguage(base::kLangEnglish);
  }

  // A registered clock; without udp only the relay reaches it.
  std::shared_ptr<clocksim::Clock> add(std::uint64_t id, std::uint32_t password = 0, bool udp = true,
                                       clocksim::Family family = clocksim::Family::M640) {
    clocksim::ClockOptions o;
    o.uniqueId = id;
    o.password = password;
    o.family = family;
    auto clock = std::make_shared<clocksim::Clock>(o);
    sim.addClock(clock, udp);
    return clock;
  }

  operations::ClockNetwork network() const {
    operations::ClockNetwork n;
    n.io = sim.io;
    n.serverHost = "127.0.0.1";
    n.serverPort = std::to_string(sim.server->port());
    n.timeScale = scale;
    n.clock = Rudp::scaledClock(scale);
    return n;
  }

  static config::ClockRecord record(std::uint64_t id, std::u16string name, std::uint32_t password = 0) {
    config::ClockRecord r;
    r.name = std::move(name);
    r.unique_id = id;
    r.password = password;
    return r;
  }

  SimNetwork sim;
  double scale;
};

}  // namespace testing_support
