// SPDX-License-Identifier: GPL-3.0-or-later
// p2p-server: the stand-in P2P rendezvous and relay server. See README.md.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "server.h"

namespace {

// Writes the option summary to out: stdout for --help, stderr after an unknown option.
void usage(std::ostream& out) {
  out << "usage: p2p-server [options]\n"
         "  --bind ADDRESS          address of every port (default 127.0.0.1)\n"
         "  --port N                main TCP and UDP port (default 4000; 0: any free port)\n"
         "  --secondary-port N      secondary TCP port (default 4001; 0: any)\n"
         "  --clock-port N          port clocks register on (default 4002; 0: any)\n"
         "  --heartbeat-ms N        Heartbeat interval to managers (default 20000)\n"
         "  --silent                send no Heartbeat (managers drop the link after 60 s)\n"
         "  --no-udp                ignore UdpAnnounce, so only the relay reaches clocks\n"
         "  --refuse-secondary      refuse connections on the secondary port (TCP attempts fail)\n"
         "  --unknown-silent        no answer at all for unknown clocks (default: PeerFound with pairing 0)\n"
         "  --restart-after-ms N    drop every link and start afresh after N ms (once)\n"
         "  --quiet                 no log\n";
}

// Accepts only a whole decimal string up to max: "12x" fails because end does not reach '\0', ""
// fails because end equals text, and "70000" against 65535 fails the bound. "-1" becomes ULONG_MAX
// through strtoul and so fails the bound too.
bool number(const char* text, unsigned long max, unsigned long& value) {
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return end != text && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  p2p_server::Options options;
  unsigned long restartAfter = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    unsigned long value = 0;
    // Takes the next argument as a number, or ends the process with status 2 when it is missing or
    // bad, so every caller gets a value within max.
    auto numeric = [&](unsigned long max) {
      if (i + 1 >= argc || !number(argv[++i], max, value)) {
        std::cerr << "p2p-server: " << arg << " needs a number up to " << max << "\n";
        std::exit(2);
      }
      return value;
    };
    // --bind with nothing after it falls through to the unknown option error.
    if (arg == "--bind" && i + 1 < argc) {
      options.bindAddress = argv[++i];
    } else if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(numeric(65535));
    } else if (arg == "--secondary-port") {
      options.secondaryPort = static_cast<std::uint16_t>(numeric(65535));
    } else if (arg == "--clock-port") {
      options.clockPort = static_cast<std::uint16_t>(numeric(65535));
    } else if (arg == "--heartbeat-ms") {
      options.heartbeatMs = static_cast<std::uint32_t>(numeric(3600000));
      // A value of 0 is raised to 1 ms.
      if (options.heartbeatMs == 0) options.heartbeatMs = 1;
    } else if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--no-udp") {
      options.noUdp = true;
    } else if (arg == "--refuse-secondary") {
      options.refuseSecondary = true;
    } else if (arg == "--unknown-silent") {
      options.unknownSilent = true;
    } else if (arg == "--restart-after-ms") {
      // The default 0 means no restart.
      restartAfter = numeric(86400000);
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "p2p-server: unknown option " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  // Lines come from the server's loop thread and from the restarter thread, so they are
  // serialised.
  std::mutex logMutex;
  if (!quiet) {
    options.log = [&logMutex](const std::string& line) {
      // Each line is stamped with local HH:MM:SS; 8 characters and the NUL fit in the 16-byte
      // buffer.
      const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      char stamp[16];
      std::tm tm{};
      localtime_r(&now, &tm);
      std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
      std::lock_guard lock(logMutex);
      std::cerr << stamp << " p2p-server: " << line << std::endl;
    };
  }
  try {
    p2p_server::Server server(options);
    server.start();
    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([&](const boost::system::error_code&, int) { signals.stop(); });
    // The quit flag and condition variable let shutdown wake the restarter before its delay runs
    // out.
    std::mutex quitMutex;
    std::condition_variable quitCv;
    bool quit = false;
    std::thread restarter;
    if (restartAfter > 0) {
      restarter = std::thread([&] {
        std::unique_lock lock(quitMutex);
        // The predicate returns true when quit was set during the wait, so the thread ends without
        // restarting; otherwise it restarts once after restartAfter ms.
        if (quitCv.wait_for(lock, std::chrono::milliseconds(restartAfter), [&] { return quit; })) return;
        if (options.log) options.log("restarting");
        // Drops every link and listens again on the same ports, because start wrote the bound port
        // numbers back into the options.
        server.restart();
      });
    }
    // Blocks until SIGINT or SIGTERM arrives.
    signals.run();
    {
      std::lock_guard lock(quitMutex);
      // Setting quit under the lock means the restarter sees it whether it is already waiting or
      // has not yet started waiting.
      quit = true;
    }
    quitCv.notify_all();
    // The join comes before server.stop(), so a restart still in progress ends before the server
    // is stopped.
    if (restarter.joinable()) restarter.join();
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "p2p-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
