// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in P2P server and simulated clocks on loopback with ephemeral
// ports, all in this process, and the manager's way to reach a clock.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock-sim/clock.h"
#include "clock-sim/service.h"
#include "devconn/p2p_network.h"
#include "devconn/provider.h"

namespace testing_support {

struct SimNetwork {
  explicit SimNetwork(p2p_server::Options options = {}) : io(devconn::p2p_detail::IoService::create()) {
    options.port = 0;
    options.secondaryPort = 0;
    options.clockPort = 0;
    options.log = log.sink();
    server = std::make_unique<p2p_server::Server>(options);
    server->start();
    manager = std::make_unique<devconn::P2pManager>(io, "127.0.0.1", std::to_string(server->port()));
  }
  ~SimNetwork() {
    for (auto& node : nodes) node->stop();
    manager.reset();
    server.reset();
  }

  // Registers the clock with the server; every clock shares one I/O thread,
  // as the clock-sim process does. Without `udp` the clock lets the
  // manager's reliable-UDP handshake run into nothing, so only the relay
  // reaches it. impairment: a poor link on the clock's direct path.
  void addClock(std::shared_ptr<clocksim::Clock> clock, bool udp = true, clock_net::Impairment impairment = {}) {
    clock_net::ClockOptions o;
    o.udpHandshake = udp;
    o.impairment = impairment;
    o.clockPort = server->clockPort();
    o.uniqueId = clock->options().uniqueId;
    o.reconnectMs = 50;
    nodes.push_back(std::make_unique<clock_net::ClockNode>(
        o, [clock](clock_net::Stream& stream) { clocksim::serve(stream, clock); }, io));
    nodes.back()->start();
    if (!nodes.back()->waitRegistered(std::chrono::seconds(5))) throw std::runtime_error("the clock did not register");
  }

  // A provider over reliable UDP (or the relay) to the clock, open.
  std::shared_ptr<devconn::Provider_P2p> connect(std::uint64_t uniqueId, bool relay = false) {
    Outcomes outcomes;
    auto a = attempt(*manager, uniqueId, optionsOf(1, relay), outcomes);
    if (!outcomes.waitFor(1) || outcomes.status(0) != devconn::P2pConnectionAttempt::connected)
      throw std::runtime_error("no connection to the clock");
    return std::make_shared<devconn::Provider_P2p>(*manager, static_cast<std::uint32_t>(uniqueId),
                                                   static_cast<std::uint32_t>(uniqueId >> 32), outcomes.connection(0));
  }

  std::shared_ptr<devconn::p2p_detail::IoService> io;
  LogSink log;
  std::unique_ptr<p2p_server::Server> server;
  std::unique_ptr<devconn::P2pManager> manager;
  std::vector<std::unique_ptr<clock_net::ClockNode>> nodes;
};

}  // namespace testing_support
