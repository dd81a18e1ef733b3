// SPDX-License-Identifier: GPL-3.0-or-later
// Connection attempts: what turns the P2P server's answers into an open byte
// stream to one clock. The P2P client (manager.h) indexes each attempt by its
// state and dispatches the server's messages to it; every handler runs on the
// I/O thread under the client's mutex and first checks that the attempt is
// still in the state it expects, so late completions do nothing.
//
//   Pending -> Requested -> Punching -> Opening -> Finished      (UDP)
//                        -> Opening -> Finished                  (TCP)
//                        -> Finished                             (resolve-only)
//                        -> RelayWait -> RelayBound -> Finished  (relay)
//   Requested -> Pending on a reset of the client; any -> Finished.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "devconn/p2p_detail/connection.h"

namespace devconn::p2p_detail {

class Manager;
class IoService;

// unknown: the server answered that no such clock is connected to it (only
// for attempts that asked to hear it; the others keep asking).
enum class AttemptStatus : int { connected = 1, canceled = 2, failed = 4, online = 5, unknown = 6 };

class ConnectionAttempt : public std::enable_shared_from_this<ConnectionAttempt> {
 public:
  enum class State : std::uint32_t {
    Pending = 0,
    Requested = 1,
    Punching = 2,
    Opening = 3,
    RelayWait = 4,
    RelayBound = 5,
    Finished = 6,
  };
  using Callback = std::function<void(AttemptStatus, std::shared_ptr<Connection>)>;

  ConnectionAttempt(std::weak_ptr<Manager> client, std::shared_ptr<IoService> io, Callback callback,
                    std::uint64_t uniqueId, bool relay);
  virtual ~ConnectionAttempt();
  ConnectionAttempt(const ConnectionAttempt&) = delete;
  ConnectionAttempt& operator=(const ConnectionAttempt&) = delete;

  // All of these run under the client's mutex (`lock`); finish releases it.
  virtual void onPeerFound(const EndpointList& mainEndpoints, const EndpointList& secondaryEndpoints,
                           std::uint32_t clientId, std::unique_lock<std::mutex>& lock) = 0;
  virtual void onPeerAddress(std::string_view addressText, std::uint16_t port, std::unique_lock<std::mutex>& lock);
  virtual void sendRequest(TcpConnection& link);
  void finish(AttemptStatus status, std::unique_lock<std::mutex>& lock, std::shared_ptr<Connection> connection);

  // Gives a relay attempt the logged-in server link it takes over.
  void takeLink(std::uint32_t clientId, std::shared_ptr<TcpConnection> link);

  State state() const { return state_; }
  std::uint64_t uniqueId() const { return uniqueId_; }
  bool relay() const { return relay_; }
  std::uint32_t pairingId() const { return pairingId_; }
  void setPairingId(std::uint32_t id) { pairingId_ = id; }
  // Set before the attempt is registered.
  bool endsWhenUnknown() const { return endsWhenUnknown_; }
  void setEndsWhenUnknown(bool value) { endsWhenUnknown_ = value; }
  // Set by the registry only.
  void setState(State state) { state_ = state; }

 protected:
  virtual void cleanup() = 0;
  // Moves the attempt to `state` in the client's registry (under its mutex).
  void moveTo(State state);
  // The client and its locked mutex, or nothing when the client is gone.
  std::shared_ptr<Manager> lockClient(std::unique_lock<std::mutex>& lock);

  std::weak_ptr<Manager> client_;
  std::shared_ptr<IoService> io_;

 private:
  void readRelayMessage();
  void onRelayMessage(const boost::system::error_code& ec, bool headerOnly);

  Callback callback_;
  std::uint64_t uniqueId_;
  bool relay_;
  State state_ = State::Pending;
  std::uint32_t pairingId_ = 0;
  bool endsWhenUnknown_ = false;
  std::shared_ptr<TcpConnection> relayLink_;
  std::vector<std::uint8_t> relayBuffer_;
};

class ResolveOnlyConnectionAttempt final : public ConnectionAttempt {
 public:
  using ConnectionAttempt::ConnectionAttempt;
  void onPeerFound(const EndpointList&, const EndpointList&, std::uint32_t, std::unique_lock<std::mutex>& lock) override;
  void sendRequest(TcpConnection& link) override;

 private:
  void cleanup() override {}
};

class UdpConnectionAttempt final : public ConnectionAttempt {
 public:
  using ConnectionAttempt::ConnectionAttempt;
  ~UdpConnectionAttempt() override;
  void onPeerFound(const EndpointList& mainEndpoints, const EndpointList& secondaryEndpoints, std::uint32_t clientId,
                   std::unique_lock<std::mutex>& lock) override;
  void onPeerAddress(std::string_view addressText, std::uint16_t port, std::unique_lock<std::mutex>& lock) override;

 private:
  struct Timer;
  void cleanup() override;
  void armAnnounce(std::uint32_t ms);
  void onHandshake(bool connected);

  std::shared_ptr<Rudp::rudp_context> rudp_;
  std::shared_ptr<Timer> announceTimer_;
  EndpointList mainEndpoints_;
  std::uint32_t clientId_ = 0;
  bool announcing_ = false;
  std::thread handshakeThread_;
};

class TcpConnectionAttempt final : public ConnectionAttempt {
 public:
  using ConnectionAttempt::ConnectionAttempt;
  ~TcpConnectionAttempt() override;
  void onPeerFound(const EndpointList& mainEndpoints, const EndpointList& secondaryEndpoints, std::uint32_t clientId,
                   std::unique_lock<std::mutex>& lock) override;

 private:
  struct Listener;
  void cleanup() override;
  void onRendezvousConnect(const boost::system::error_code& ec);
  void onRendezvousWrite(const boost::system::error_code& ec, std::size_t n);
  void onPeerMessage(const boost::system::error_code& ec);
  void startAccept();
  void startOutgoing();
  void onAccept(const boost::system::error_code& ec);
  void onOutgoingConnect(const boost::system::error_code& ec);

  std::shared_ptr<Listener> listener_;
  std::shared_ptr<TcpConnection> rendezvousSocket_;
  std::shared_ptr<TcpConnection> acceptedSocket_;
  std::shared_ptr<TcpConnection> outgoingSocket_;
  std::vector<std::uint8_t> peerMessage_ = std::vector<std::uint8_t>(44);
  EndpointList secondaryEndpoints_;
  Endpoint peerEndpoint_;
  std::uint16_t localPort_ = 0;
  std::uint32_t clientId_ = 0;
};

// The client's index of its attempts by state. Moving an attempt removes it
// from the index of its old state and inserts it into that of the new one;
// always under the client's mutex.
struct Registry {
  std::list<std::shared_ptr<ConnectionAttempt>> pending;
  std::multimap<std::uint64_t, std::shared_ptr<ConnectionAttempt>> requested;  // by unique ID
  std::multimap<std::uint32_t, std::shared_ptr<ConnectionAttempt>> punching;   // by pairing ID
  std::list<std::shared_ptr<ConnectionAttempt>> relayWait;

  void move(const std::shared_ptr<ConnectionAttempt>& attempt, ConnectionAttempt::State to);
};

}  // namespace devconn::p2p_detail
