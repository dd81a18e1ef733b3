// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/clock_network.h"

namespace operations {

// Starts a fresh I/O service and leaves host and port to withServerOf, so the returned network and
// its later copies share that one I/O thread.
ClockNetwork ClockNetwork::fromConfiguration(const config::Configuration& cfg) {
  ClockNetwork network;
  network.io = devconn::startIoService();
  return network.withServerOf(cfg);
}

ClockNetwork ClockNetwork::withServerOf(const config::Configuration& cfg) const {
  ClockNetwork network = *this;
  const std::uint32_t a = cfg.server_address;
  network.serverHost = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                       std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
  network.serverPort = std::to_string(cfg.server_port);
  return network;
}

devconn::P2pManager ClockNetwork::newSession() const { return devconn::P2pManager(io, serverHost, serverPort, timeScale); }

}  // namespace operations
