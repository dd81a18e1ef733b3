// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a clock record into an opened, authenticated clock: waiting for the
// P2P connection (direct UDP, then the relay after 15 s, giving up after
// 30 s), the Abort/Retry/Ignore question when the clock cannot be reached,
// the model check and the communication password with its prompt.
//
// A clock recently reached only through the relay is tried through the relay
// first (connect_path.h remembers the path per clock); when that does not
// connect within its 15 s the usual order follows. When the server answers
// that the clock is not connected to it, the question comes at once.
//
// Called from the clock's own worker thread with that clock's job; several
// clocks connect at once, each with its own P2P client.
#pragma once

#include <cstdint>
#include <memory>

#include "config/configuration.h"
#include "device/tabro_device.h"

namespace devconn {
class P2pManager;
}
namespace jobs {
class BasicJob;
}
namespace Rudp {
class Clock;
}

namespace operations {

// Why connectClock skipped a clock (returned null).
enum class SkipReason {
  kNone,
  kOffline,        // no answer within the waits (or the server does not have the clock), and the user chose Ignore
  kRefused,        // the P2P server refused the connection, and the user chose Ignore
  kWrongPassword,  // the stored password was wrong and the prompt was canceled
};

struct ConnectOptions {
  // The part of the job's progress the connecting step may use.
  float offset = 0.0f;
  float scale = 1.0f;
  // A wrong communication password fails with "Invalid password for ..."
  // instead of asking (scheduled and batch downloads).
  bool unattended = false;
  // Times the waits (relay after 15 s, give-up after 30 s, the progress
  // curve) and the provider's reconnects; null is the machine's steady clock.
  std::shared_ptr<Rudp::Clock> clock;
  // Told why the clock was skipped when connectClock returns null.
  SkipReason* skipReason = nullptr;
};

// Milliseconds of waiting before the relay attempt and before giving up.
constexpr std::uint32_t kRelayAfterMs = 15000;
constexpr std::uint32_t kGiveUpAfterMs = 30000;

// The connecting step's progress after `elapsedMs` as a fraction of its
// share: 1/2 after 5 s, 3/4 after 10 s, 7/8 after 15 s, ..., never 1.
float connectProgress(std::uint64_t elapsedMs);

// The opened clock, or null when the user chose to skip it (Ignore at the
// question, Cancel in the password prompt). The clock record supplies the
// name shown to the user, the unique ID and the stored password; a password
// typed at the prompt is used for this connection only.
//
// Throws CancelException (job canceled, Abort), InfoException (wrong stored
// password when unattended) and the exceptions of openClock.
std::unique_ptr<TabroDevice> connectClock(const devconn::P2pManager& manager, const config::ClockRecord& clock,
                                          jobs::BasicJob& job, const ConnectOptions& options = {});

}  // namespace operations
