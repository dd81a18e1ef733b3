// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/provider.h"

#include "base/exceptions.h"
#include "devconn/p2p_detail/connection.h"
#include "rudp/clock.h"
#include "rudp/segment.h"

namespace devconn {

// Only the first open reopens, and afterOpen runs only when that succeeds. A failed reopen throws
// before the count rises, so the count stays 0 and the next open tries again.
void Provider::open() {
  if (openCount_ == 0) {
    if (!reopen()) throw DeviceException(u"[DEVCONN ] Error opening device.");
    afterOpen();
  }
  ++openCount_;
}

// A close at a count of 0 or below is ignored, so extra closes never make the count negative.
void Provider::close() {
  if (openCount_ <= 0) return;
  if (--openCount_ == 0) drop();
}

// The ID halves are joined high over low: high 0x1 and low 0x2 give 0x0000000100000002. A null
// clock falls back to the system clock.
Provider_P2p::Provider_P2p(P2pManager client, std::uint32_t uniqueIdLow, std::uint32_t uniqueIdHigh,
                           P2pConnection connection, std::shared_ptr<Rudp::Clock> clock)
    : client_(std::move(client)),
      uniqueId_((std::uint64_t{uniqueIdHigh} << 32) | uniqueIdLow),
      clock_(clock ? std::move(clock) : Rudp::systemClock()),
      shared_(std::make_shared<Shared>()) {
  shared_->connection = std::move(connection);
  openCount_ = 1;
}

// The connection is moved into a local declared before the lock guard, so the guard is released
// first and the connection is let go without the shared mutex held. drop and the attempt callback
// do the same.
Provider_P2p::~Provider_P2p() {
  P2pConnection connection;
  std::lock_guard lock(shared_->mutex);
  connection = std::move(shared_->connection);
}

// The handle is taken under the lock, so send and receive run their calls without holding the
// shared mutex.
P2pConnection Provider_P2p::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connection;
}

// A provider without a connection (closed to 0) reports 0 bytes.
int Provider_P2p::send(const void* bytes, int length) {
  const auto connection = current();
  return connection ? connection->send(bytes, length, timeoutMs_) : 0;
}

int Provider_P2p::receive(void* buffer, int length) {
  const auto connection = current();
  return connection ? connection->receive(buffer, length, timeoutMs_) : 0;
}

// Closes the current connection but leaves it in place; drop is what removes it.
void Provider_P2p::abort() {
  if (const auto connection = current()) {
    try {
      connection->close();
    } catch (...) {
      // Aborting is best effort.
    }
  }
}

void Provider_P2p::drop() {
  P2pConnection old;
  std::lock_guard lock(shared_->mutex);
  old = std::move(shared_->connection);
}

// Under the provider mutex.
P2pConnectionAttempt Provider_P2p::startAttempt(bool relay) {
  const std::uint32_t generation = shared_->generation;
  std::weak_ptr<Shared> weak = shared_;
  P2pConnectionAttempt::Options options;
  options.transport = 1;
  options.relay = relay;
  return P2pConnectionAttempt(client_, static_cast<std::uint32_t>(uniqueId_), static_cast<std::uint32_t>(uniqueId_ >> 32),
                              options, [weak, generation](P2pConnectionAttempt::Status status, P2pConnection connection) {
                                auto shared = weak.lock();
                                if (!shared) return;
                                P2pConnection old;
                                std::lock_guard lock(shared->mutex);
                                if (generation != shared->generation) return;  // `connection` goes with it
                                shared->status = status;
                                old = std::move(shared->connection);
                                shared->connection = std::move(connection);
                                shared->cv.notify_all();
                              });
}

// Example: timeoutMs_ 30000 and start 1000 give 16000 for the direct phase and 31000 overall.
// seqDiff keeps this correct across a wrap of the millisecond counter. Any nonzero status other
// than connected ends the loop at once, without a relay try.
bool Provider_P2p::reopen() {
  P2pConnectionAttempt attempt;
  bool success = false;
  {
    std::unique_lock lock(shared_->mutex);
    // The status is reset so that one left by an earlier reopen is not read as this run's.
    shared_->status = 0;
    const std::uint32_t start = clock_->nowMs();
    const std::uint32_t halfDeadline = start + timeoutMs_ / 2;
    const std::uint32_t deadline = start + timeoutMs_;
    attempt = startAttempt(false);
    bool relayPhase = false;
    for (;;) {
      if (shared_->status == P2pConnectionAttempt::connected) {
        success = true;
        break;
      }
      if (shared_->status != 0) break;
      const std::uint32_t until = relayPhase ? deadline : halfDeadline;
      const std::int32_t left = Rudp::seqDiff(until, clock_->nowMs());
      if (left > 0) {
        clock_->waitFor(shared_->cv, lock, static_cast<std::uint32_t>(left));
        continue;
      }
      if (relayPhase) break;
      relayPhase = true;
      // Raising the generation makes a late result from the direct attempt go unheeded, so only
      // the relay can set the status from here on.
      ++shared_->generation;
      auto relay = startAttempt(true);
      // The direct attempt is canceled; releasing it needs no lock of ours.
      lock.unlock();
      attempt = std::move(relay);
      lock.lock();
    }
  }
  // The last attempt is released outside the locked scope, so its teardown runs without the shared
  // mutex held.
  attempt.reset();
  return success;
}

}  // namespace devconn
