// SPDX-License-Identifier: GPL-3.0-or-later
// Providers for testing the clock protocol without a network: one that plays
// back scripted bytes and records what was sent, and one wired straight to a
// simulated clock's session.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "clock-sim/session.h"
#include "devconn/provider.h"

namespace testing_support {

class ScriptedProvider : public devconn::Provider {
 public:
  std::vector<std::uint8_t> sent;
  std::deque<std::uint8_t> incoming;
  std::vector<int> receiveCalls;  // the length asked for by each receive
  int sendLimit = INT_MAX;        // bytes accepted per send

  void script(const std::vector<std::uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  int send(const void* bytes, int length) override {
    const int n = std::min(length, sendLimit);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    sent.insert(sent.end(), p, p + n);
    return n;
  }
  int receive(void* buffer, int length) override {
    receiveCalls.push_back(length);
    const int n = std::min<int>(length, static_cast<int>(incoming.size()));
    std::copy_n(incoming.begin(), n, static_cast<std::uint8_t*>(buffer));
    incoming.erase(incoming.begin(), incoming.begin() + n);
    return n;
  }
  void abort() override {}
  bool reopen() override { return true; }
  void drop() override {}
};

// Delivers what the manager sends to a session of the simulated clock at
// once; what the clock answers waits for receive. A receive that asks for
// more than the clock said returns what there is, as a provider that timed
// out does.
class SimProvider : public devconn::Provider {
 public:
  explicit SimProvider(std::shared_ptr<clocksim::Clock> clock)
      : clock_(std::move(clock)), session_(std::make_unique<clocksim::Session>(clock_)) {}

  int send(const void* bytes, int length) override {
    if (!session_ || session_->closed()) return 0;
    session_->receive(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length), pending_);
    bytesSent += static_cast<std::uint64_t>(length);
    return length;
  }
  int receive(void* buffer, int length) override {
    const int n = std::min<int>(length, static_cast<int>(pending_.size()));
    std::copy_n(pending_.begin(), n, static_cast<std::uint8_t*>(buffer));
    pending_.erase(pending_.begin(), pending_.begin() + n);
    bytesReceived += static_cast<std::uint64_t>(n);
    return n;
  }
  void abort() override {
    ++aborts;
    session_.reset();
    pending_.clear();
  }
  bool reopen() override {
    session_ = std::make_unique<clocksim::Session>(clock_);
    return true;
  }
  void drop() override { session_.reset(); }

  std::uint64_t bytesSent = 0;
  std::uint64_t bytesReceived = 0;
  int aborts = 0;

 private:
  std::shared_ptr<clocksim::Clock> clock_;
  std::unique_ptr<clocksim::Session> session_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace testing_support
