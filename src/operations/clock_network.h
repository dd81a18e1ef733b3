// SPDX-License-Identifier: GPL-3.0-or-later
// Where the workflows reach the clocks: the P2P server of the settings and
// the I/O thread every P2P client runs on. The network starts that thread
// itself; the front ends only say which settings to use.
#pragma once

#include <memory>
#include <string>

#include "config/configuration.h"
#include "devconn/p2p.h"

namespace Rudp {
class Clock;
}

namespace operations {

struct ClockNetwork {
  // The I/O thread of the network's P2P clients, shared by its copies and
  // their sessions; it stops with the last of them. fromConfiguration
  // starts one; tests that run the simulated server give that one's.
  std::shared_ptr<devconn::p2p_detail::IoService> io;
  std::string serverHost;  // dotted decimal
  std::string serverPort;  // decimal
  // Tests run the P2P clients' timers and the connect waits faster; the
  // defaults are the real ones.
  double timeScale = 1.0;
  std::shared_ptr<Rudp::Clock> clock;  // null: the machine's steady clock

  // The server of the settings (address most significant byte first), on
  // an I/O thread of its own. Throws base::Exception when the thread cannot
  // be started.
  static ClockNetwork fromConfiguration(const config::Configuration& cfg);
  // The same network (I/O thread, time scale, clock) to the server of these
  // settings: the window keeps one thread while the settings change.
  ClockNetwork withServerOf(const config::Configuration& cfg) const;
  // A new P2P client (session) on this network.
  devconn::P2pManager newSession() const;
};

}  // namespace operations
