// SPDX-License-Identifier: GPL-3.0-or-later
// Where the workflows reach the clocks: the P2P server of the settings and
// the I/O thread every P2P client runs on.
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
  std::shared_ptr<devconn::p2p_detail::IoService> io;
  std::string serverHost;  // dotted decimal
  std::string serverPort;  // decimal
  // Tests run the P2P clients' timers and the connect waits faster; the
  // defaults are the real ones.
  double timeScale = 1.0;
  std::shared_ptr<Rudp::Clock> clock;  // null: the machine's steady clock

  // The server of the settings (address most significant byte first).
  static ClockNetwork fromConfiguration(std::shared_ptr<devconn::p2p_detail::IoService> io,
                                        const config::Configuration& cfg);
  // A new P2P client (session) on this network.
  devconn::P2pManager newSession() const;
};

}  // namespace operations
