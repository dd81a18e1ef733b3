// SPDX-License-Identifier: GPL-3.0-or-later
// echo-clock: a clock on the P2P network that echoes framed bytes; for trying
// the server, the manager's connections and the relay by hand. See README.md.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "clock_net.h"

// Options that take a value match only when another argument follows; otherwise they fall through
// to the unknown or incomplete option error, which exits with status 2.
int main(int argc, char** argv) {
  clock_net::ClockOptions options;
  bool haveId = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--server" && hasValue) {
      options.serverHost = argv[++i];
    } else if (arg == "--clock-port" && hasValue) {
      options.clockPort = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--id" && hasValue) {
      // Only the last --id counts: one that does not parse leaves haveId false, so the start is
      // refused below.
      haveId = clock_net::parseUniqueId(argv[++i], options.uniqueId);
    } else if (arg == "--tcp" && hasValue) {
      const std::string mode = argv[++i];
      // "both" is accepted and leaves the default TcpMode::Both as it is.
      if (mode == "listen") {
        options.tcpMode = clock_net::TcpMode::ListenOnly;
      } else if (mode == "connect") {
        options.tcpMode = clock_net::TcpMode::ConnectOnly;
      } else if (mode != "both") {
        std::cerr << "echo-clock: --tcp takes both, listen or connect\n";
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: echo-clock --id XXXXXXXX-XXXXXXXX [--server 127.0.0.1] [--clock-port 4002]\n"
                   "                  [--tcp both|listen|connect]\n";
      return 0;
    } else {
      std::cerr << "echo-clock: unknown or incomplete option " << arg << "\n";
      return 2;
    }
  }
  if (!haveId) {
    std::cerr << "echo-clock: --id XXXXXXXX-XXXXXXXX is required\n";
    return 2;
  }
  // The log callback can be called from several threads at once, so the mutex keeps each line
  // whole on stderr.
  std::mutex logMutex;
  options.log = [&](const std::string& line) {
    std::lock_guard lock(logMutex);
    std::cerr << "echo-clock: " << line << std::endl;
  };
  try {
    // No IoService is passed, so the node gets the default null one.
    clock_net::ClockNode clock(options, clock_net::echoService);
    clock.start();
    // A separate io_context serves only to wait for SIGINT or SIGTERM; the main thread blocks in
    // run() while the clock works on its own threads.
    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([&](const boost::system::error_code&, int) { signals.stop(); });
    signals.run();
    // Ends every session and joins its thread before the node goes out of scope.
    clock.stop();
  } catch (const std::exception& e) {
    std::cerr << "echo-clock: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
