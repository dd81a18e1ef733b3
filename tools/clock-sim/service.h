// SPDX-License-Identifier: GPL-3.0-or-later
// Serves one connection of the clock-side network with a simulated clock.
#pragma once

#include <cstdint>
#include <memory>

#include "clock-sim/clock.h"

namespace devconn::p2p_detail {
class Connection;
}

namespace clocksim {

// Runs a session on the stream until the manager goes away, stays silent
// longer than idleMs between commands, or the clock drops the connection.
void serve(devconn::p2p_detail::Connection& stream, const std::shared_ptr<Clock>& clock,
           std::uint32_t idleMs = 10 * 60 * 1000);

}  // namespace clocksim
