// SPDX-License-Identifier: GPL-3.0-or-later
// clock-sim: simulated time clocks of both families on the P2P network of the
// stand-in server. Each --clock registers by its unique ID and answers the
// clock command protocol from a state file of its own. See README.md.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clock-sim/clock.h"
#include "clock-sim/options.h"
#include "clock-sim/service.h"
#include "clock_net.h"
#include "devconn/p2p_detail/io_service.h"

namespace {

device::LocalTime today() {
  const std::uint32_t now = clocksim::hostClockTime();
  return device::fromClockSeconds(now - now % 86400);
}

}  // namespace

// Returns 2 for a bad command line, 1 when creating a state file or starting a node raises, and 0
// after a signal or with --create-only or --help.
int main(int argc, char** argv) {
  clocksim::CommandLine line;
  try {
    line = clocksim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), today());
  } catch (const std::invalid_argument& e) {
    std::cerr << "clock-sim: " << e.what() << "\n" << clocksim::kUsage;
    return 2;
  }
  if (line.help) {
    std::cout << clocksim::kUsage;
    return 0;
  }

  // The mutex keeps lines written through log, including those passed up by every node's log
  // callback, from interleaving on stderr.
  std::mutex logMutex;
  auto log = [&](const std::string& text) {
    std::lock_guard lock(logMutex);
    std::cerr << "clock-sim: " << text << std::endl;
  };

  try {
    // The directory must exist before the first Clock is built, because a clock without a state
    // file writes one.
    std::filesystem::create_directories(line.stateDir);
    std::vector<std::shared_ptr<clocksim::Clock>> clocks;
    for (const clocksim::ClockDefinition& definition : line.clocks) {
      const auto file = clocksim::stateFile(line.stateDir, definition.options.uniqueId);
      // Checked before construction, since the constructor creates a missing file; asked
      // afterwards it would always say loaded.
      const bool existed = std::filesystem::exists(file);
      clocks.push_back(std::make_shared<clocksim::Clock>(definition.options, file, definition.seed));
      log(clocksim::uniqueIdText(definition.options.uniqueId) + " " + clocks.back()->layout().name + " machine " +
          std::to_string(definition.options.machineId) + (existed ? ", state loaded from " : ", state created in ") +
          file.string());
    }
    // All state files now exist, so nothing is started on the network.
    if (line.createOnly) return 0;

    auto io = devconn::p2p_detail::IoService::create();
    std::vector<std::unique_ptr<clock_net::ClockNode>> nodes;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
      const auto& clock = clocks[i];
      clock_net::ClockOptions options;
      // relay-only turns off the direct UDP handshake, leaving only the server's relay.
      options.udpHandshake = !line.clocks[i].relayOnly;
      options.impairment = line.clocks[i].impairment;
      options.serverHost = line.serverHost;
      options.clockPort = line.clockPort;
      options.uniqueId = clock->options().uniqueId;
      const std::string name = clocksim::uniqueIdText(options.uniqueId);
      // The log lambda is copied in but still refers to logMutex, which outlives the nodes because
      // they are stopped before main leaves this block.
      options.log = [log, name](const std::string& text) { log(name + ": " + text); };
      nodes.push_back(std::make_unique<clock_net::ClockNode>(
          options, [clock](clock_net::Stream& stream) { clocksim::serve(stream, clock); }, io));
      nodes.back()->start();
    }
    // A separate io_context only waits for SIGINT or SIGTERM; run blocks until the handler stops
    // it, after which every node is stopped.
    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([&](const boost::system::error_code&, int) { signals.stop(); });
    signals.run();
    for (auto& node : nodes) node->stop();
  } catch (const std::exception& e) {
    log(e.what());
    return 1;
  }
  return 0;
}
