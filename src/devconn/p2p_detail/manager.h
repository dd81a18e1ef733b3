// SPDX-License-Identifier: GPL-3.0-or-later
// The P2P client: one persistent TCP link to the P2P server that logs in,
// keeps itself alive, reconnects after failures, forwards the requests of
// connection attempts and dispatches the server's answers to them.
//
//   Idle --start--> Connecting --connected, Login sent--> LoginSent
//        --LoginReply, secondary port resolved--> Ready
//   any --link failure / stop / relay hand-over--> Idle (reset)
//   After a failure start() follows 10 s later, after a hand-over at once,
//   after stop never.
//
// Timers: reconnect 10 s, heartbeat 50 s, watchdog 60 s, resend 5 s. They
// run `timeScale` times faster for tests; the constants stay.
//
// Threads: timers, message handlers, dispatch and the relay hand-over run on
// the I/O thread. Creating attempts and sending pending requests may run on a
// caller's thread; registry and link access take `mutex()`, which is never
// held while an attempt's callback runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devconn/p2p_detail/attempt.h"
#include "devconn/p2p_detail/connection.h"

namespace Rudp {
class Clock;
}

namespace devconn::p2p_detail {

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  enum class State : std::uint32_t { Idle = 0, Connecting = 1, LoginSent = 2, Ready = 3 };

  static constexpr std::uint32_t kReconnectMs = 10000;
  static constexpr std::uint32_t kHeartbeatMs = 50000;
  static constexpr std::uint32_t kWatchdogMs = 60000;
  static constexpr std::uint32_t kResendMs = 5000;

  static std::shared_ptr<Manager> create(std::shared_ptr<IoService> io, std::string serverHost, std::string serverPort,
                                         double timeScale = 1.0);
  Manager(std::shared_ptr<IoService> io, std::string serverHost, std::string serverPort, double timeScale, int passkey);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts on the I/O thread (or right here when called there).
  void start();
  // Stops for good, on the I/O thread.
  void stop();

  // Registers a new attempt as Pending and sends it when Ready.
  void addAttempt(const std::shared_ptr<ConnectionAttempt>& attempt);
  // Finishes the attempt with status canceled on the I/O thread.
  void cancelAttempt(std::shared_ptr<ConnectionAttempt> attempt);
  // Lookup with a zero ID on the main link, if there is one.
  void sendZeroLookup();

  State state() const { return state_; }
  std::uint32_t clientId() const;
  const std::shared_ptr<IoService>& ioService() const { return io_; }
  double timeScale() const { return timeScale_; }
  const std::string& serverHost() const { return serverHost_; }
  const std::string& serverPort() const { return serverPort_; }
  // The clock of the reliable-UDP contexts of this client's attempts.
  const std::shared_ptr<Rudp::Clock>& rudpClock() const { return rudpClock_; }

  std::mutex& mutex() { return mutex_; }
  Registry& registry() { return registry_; }  // under mutex()

 private:
  struct Timers;
  enum TimerId { kReconnectTimer, kHeartbeatTimer, kWatchdogTimer, kResendTimer };

  void startOnLoop();
  void arm(TimerId id, std::uint32_t ms);
  void onTimer(TimerId id);
  void onMainResolved(const boost::system::error_code& ec, EndpointList endpoints);
  void onMainConnected(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec);
  void readHeader(const std::shared_ptr<TcpConnection>& link);
  void onHeader(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec);
  void onBody(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec);
  void handleMessage(const std::shared_ptr<TcpConnection>& link);
  void onSecondaryResolved(const boost::system::error_code& ec, EndpointList endpoints);
  void sendPending();
  void dispatchPeerFound(std::uint32_t pairingId, std::uint64_t uniqueId);
  void finishUnknown(std::uint64_t uniqueId);
  void dispatchPeerAddress(std::uint32_t pairingId, const std::string& text, std::uint16_t port);
  bool relayHandOver(bool onLoginReply);
  void linkFailure();
  void reset();
  void resolve(const std::string& service, bool main);
  void send(const std::shared_ptr<TcpConnection>& link, const std::uint8_t* bytes, std::size_t length);

  std::shared_ptr<IoService> io_;
  const std::string serverHost_;
  const std::string serverPort_;
  const double timeScale_;
  std::shared_ptr<Rudp::Clock> rudpClock_;
  std::unique_ptr<Timers> timers_;  // touched on the I/O thread only

  mutable std::mutex mutex_;
  std::atomic<State> state_{State::Idle};
  bool stopped_ = false;  // I/O thread
  std::shared_ptr<TcpConnection> mainLink_;
  std::array<std::uint8_t, 4> headerBuffer_{};
  std::vector<std::uint8_t> messageBuffer_;
  std::uint32_t clientId_ = 0;
  EndpointList mainEndpoints_;
  EndpointList secondaryEndpoints_;
  Registry registry_;
};

}  // namespace devconn::p2p_detail
