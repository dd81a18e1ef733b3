// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in P2P server and echo clocks on loopback with ephemeral ports, and
// helpers to wait for attempt outcomes and to talk to the echo service.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "clock_net.h"
#include "devconn/p2p.h"
#include "devconn/p2p_detail/connection.h"
#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/messages.h"
#include "server.h"

namespace testing_support {

using namespace std::chrono_literals;

// startClock registers kClockId on the server; no clock ever registers kUnknownId.
inline constexpr std::uint64_t kClockId = 0x0102A0B0'C0D0E0F1ULL;
inline constexpr std::uint64_t kUnknownId = 0x0BADBAD0'00000001ULL;

// Server log lines, for checks on what the manager sent.
class LogSink {
 public:
  std::function<void(const std::string&)> sink() {
    // The lambda captures `this`, so the LogSink must outlive the server. Network declares `log`
    // before `server`, and its destructor also resets the server explicitly.
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      // Setting VODUDE2R_TEST_LOG echoes each server line to stderr.
      if (std::getenv("VODUDE2R_TEST_LOG")) std::fprintf(stderr, "server: %s\n", line.c_str());
      lines_.push_back(line);
    };
  }
  int count(const std::string& part) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Counts the lines that contain `part`, not its total occurrences.
    for (const auto& line : lines_) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Network {
  explicit Network(p2p_server::Options options = {}, clock_net::ClockOptions clockOptions = {}, bool withClock = true)
      : io(devconn::p2p_detail::IoService::create()) {
    // Zero ports let the server take free ephemeral ports; port() and clockPort() read back the
    // ones it actually bound.
    options.port = 0;
    options.secondaryPort = 0;
    options.clockPort = 0;
    options.log = log.sink();
    server = std::make_unique<p2p_server::Server>(options);
    server->start();
    // The clock options are kept so startClock can start a fresh clock after a server restart.
    clockTemplate = clockOptions;
    if (withClock) startClock();
  }
  ~Network() {
    // The clock is stopped before the server it talks to.
    clock.reset();
    server.reset();
  }

  void startClock() {
    auto o = clockTemplate;
    // The clock registers at the server's clock port as kClockId and reconnects after 50 ms. It
    // throws if registration takes over 5 s, so no test goes on without a clock.
    o.clockPort = server->clockPort();
    o.uniqueId = kClockId;
    o.reconnectMs = 50;
    clock = std::make_unique<clock_net::ClockNode>(o, clock_net::echoService);
    clock->start();
    if (!clock->waitRegistered(5s)) throw std::runtime_error("the clock did not register");
  }

  devconn::P2pManager manager(double timeScale = 1.0) const {
    // Every manager shares the one IoService; timeScale is passed through unchanged.
    return devconn::P2pManager(io, "127.0.0.1", std::to_string(server->port()), timeScale);
  }

  std::shared_ptr<devconn::p2p_detail::IoService> io;
  LogSink log;
  std::unique_ptr<p2p_server::Server> server;
  clock_net::ClockOptions clockTemplate;
  std::unique_ptr<clock_net::ClockNode> clock;
};

// Collects what attempt callbacks deliver.
class Outcomes {
 public:
  devconn::P2pConnectionAttempt::Callback callback() {
    // The callback captures `this`, so Outcomes must outlive every attempt holding it. Results are
    // kept in arrival order, and notify_all wakes waitFor.
    return [this](devconn::P2pConnectionAttempt::Status status, devconn::P2pConnection connection) {
      std::lock_guard lock(mutex_);
      results_.push_back({status, std::move(connection)});
      cv_.notify_all();
    };
  }
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // True once at least n results have arrived; false if the timeout passes first.
    return cv_.wait_for(lock, timeout, [&] { return results_.size() >= n; });
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }
  devconn::P2pConnectionAttempt::Status status(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return results_.at(i).first;
  }
  devconn::P2pConnection connection(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return results_.at(i).second;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    results_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<devconn::P2pConnectionAttempt::Status, devconn::P2pConnection>> results_;
};

inline devconn::P2pConnectionAttempt::Options optionsOf(std::uint32_t transport, bool relay = false,
                                                        bool resolveOnly = false) {
  devconn::P2pConnectionAttempt::Options o;
  o.transport = transport;
  o.relay = relay;
  o.resolveOnly = resolveOnly;
  return o;
}

inline devconn::P2pConnectionAttempt attempt(const devconn::P2pManager& manager, std::uint64_t id,
                                             devconn::P2pConnectionAttempt::Options options, Outcomes& outcomes) {
  // The 64-bit id is passed as two halves, low 32 bits first.
  return devconn::P2pConnectionAttempt(manager, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32),
                                       options, outcomes.callback());
}

// One framed round trip through the echo service; true when `payload` came
// back intact.
template <class Send, class Receive>
bool echoRoundTrip(Send send, Receive receive, const std::vector<std::uint8_t>& payload) {
  // Framing is a 4-byte little-endian length followed by the payload in pieces of at most 32768
  // bytes. The echo must return the same header and then the same bytes, and any short send or
  // receive fails the round trip.
  std::uint8_t header[4];
  base::putU32(header, static_cast<std::uint32_t>(payload.size()));
  if (send(header, 4) != 4) return false;
  for (std::size_t at = 0; at < payload.size();) {
    const int chunk = static_cast<int>(std::min<std::size_t>(payload.size() - at, 32768));
    if (send(payload.data() + at, chunk) != chunk) return false;
    at += static_cast<std::size_t>(chunk);
  }
  std::uint8_t back[4];
  if (receive(back, 4) != 4 || std::memcmp(back, header, 4) != 0) return false;
  std::vector<std::uint8_t> echoed(payload.size());
  for (std::size_t at = 0; at < echoed.size();) {
    const int chunk = static_cast<int>(std::min<std::size_t>(echoed.size() - at, 32768));
    if (receive(echoed.data() + at, chunk) != chunk) return false;
    at += static_cast<std::size_t>(chunk);
  }
  return echoed == payload;
}

inline bool echoes(const devconn::P2pConnection& connection, std::size_t size = 3000) {
  std::vector<std::uint8_t> payload(size);
  // The pattern i * 7 + 3, taken modulo 256, makes lost or reordered bytes show; each send and
  // receive waits up to 10 s.
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return echoRoundTrip([&](const void* p, int n) { return connection->send(p, n, 10000); },
                       [&](void* p, int n) { return connection->receive(p, n, 10000); }, payload);
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 5 ms. Once the deadline has passed, it returns false without checking the
  // predicate again.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace testing_support
