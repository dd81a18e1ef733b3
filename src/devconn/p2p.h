// SPDX-License-Identifier: GPL-3.0-or-later
// The public face of the P2P layer: the client handle, connection attempts
// to one clock by its unique ID, and the handle of an established connection.
//
// P2pManager shares one P2P client; the client stops when the last handle
// goes (its object lives on until its last asynchronous operation ends).
// A P2pConnectionAttempt reports exactly once, on the I/O thread, through its
// callback; destroying the handle cancels an unfinished attempt. No attempt
// ends by itself because of time: callers apply their own limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devconn {

namespace p2p_detail {
class Manager;
class IoService;
class Connection;
class ConnectionAttempt;
}  // namespace p2p_detail

// The I/O thread the P2P clients of a program share; it stops with its
// last owner. Throws base::Exception when the thread cannot be started.
std::shared_ptr<p2p_detail::IoService> startIoService();

class P2pManager {
 public:
  P2pManager() = default;
  // `serverHost`: dotted-decimal IPv4 address; `serverPort`: decimal digits.
  // `timeScale` runs the client's timers (and its reliable-UDP clocks) that
  // many times faster; 1 outside tests.
  P2pManager(std::shared_ptr<p2p_detail::IoService> io, std::string serverHost, std::string serverPort,
             double timeScale = 1.0);

  const std::shared_ptr<p2p_detail::Manager>& client() const;
  // "host:port" of the P2P server; empty for a manager without a client.
  std::string server() const;
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  struct Handle;
  std::shared_ptr<Handle> handle_;
};

// An established connection: one use of the connection, which closes when
// its last use is released.
class P2pConnection {
 public:
  P2pConnection() = default;
  // Takes over one use that the caller already holds.
  explicit P2pConnection(std::shared_ptr<p2p_detail::Connection> connection);
  P2pConnection(const P2pConnection& other);
  P2pConnection(P2pConnection&& other) noexcept = default;
  P2pConnection& operator=(P2pConnection other) noexcept;
  ~P2pConnection();

  explicit operator bool() const { return connection_ != nullptr; }
  p2p_detail::Connection* get() const { return connection_.get(); }
  p2p_detail::Connection* operator->() const { return connection_.get(); }
  void reset();

 private:
  std::shared_ptr<p2p_detail::Connection> connection_;
};

class P2pConnectionAttempt {
 public:
  // unknown: the server said it has no such clock (only with endWhenUnknown).
  enum Status { connected = 1, canceled = 2, failed = 4, online = 5, unknown = 6 };
  struct Options {
    std::uint32_t transport = 1;  // 0 TCP, 1 UDP
    bool relay = false;
    bool resolveOnly = false;  // takes precedence over transport; never relays
    // Finish with `unknown` as soon as the server answers that the clock is
    // not connected to it (PeerFound with pairing 0), instead of asking
    // again every 5 s until the caller gives up.
    bool endWhenUnknown = false;
  };
  using Callback = std::function<void(Status, P2pConnection)>;

  P2pConnectionAttempt() = default;
  // Registers the attempt and returns at once. A transport other than 0 or 1
  // creates nothing: the handle stays empty and no callback follows.
  P2pConnectionAttempt(const P2pManager& client, std::uint32_t uniqueIdLow, std::uint32_t uniqueIdHigh,
                       Options options, Callback callback);
  P2pConnectionAttempt(P2pConnectionAttempt&& other) noexcept = default;
  P2pConnectionAttempt& operator=(P2pConnectionAttempt&& other) noexcept;
  ~P2pConnectionAttempt();

  explicit operator bool() const { return attempt_ != nullptr; }
  void reset();

 private:
  std::shared_ptr<p2p_detail::Manager> client_;
  std::shared_ptr<p2p_detail::ConnectionAttempt> attempt_;
};

}  // namespace devconn
