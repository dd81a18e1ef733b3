// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock-sim/service.h"

#include <vector>

#include "clock-sim/session.h"
#include "devconn/p2p_detail/connection.h"

namespace clocksim {

// Between commands the manager may stay silent for idleMs. Once a command has started, each read
// and each write gets kPacketMs. A short read or a short write ends the session.
void serve(devconn::p2p_detail::Connection& stream, const std::shared_ptr<Clock>& clock, std::uint32_t idleMs) {
  constexpr std::uint32_t kPacketMs = 30000;
  Session session(clock);
  std::vector<std::uint8_t> in, out;
  bool idle = true;  // waiting for a command rather than inside one
  while (!session.closed()) {
    in.resize(session.wanted());
    const int n = static_cast<int>(in.size());
    if (stream.receive(in.data(), n, idle ? idleMs : kPacketMs) != n) return;
    out.clear();
    session.receive(in.data(), in.size(), out);
    if (!out.empty() && stream.send(out.data(), static_cast<int>(out.size()), kPacketMs) != static_cast<int>(out.size()))
      return;
    // The session wants exactly one command's bytes only when it is back to waiting for a command,
    // so that is what marks the idle state.
    idle = session.wanted() == device::kCommandSize;
  }
}

}  // namespace clocksim
