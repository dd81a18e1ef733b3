// SPDX-License-Identifier: GPL-3.0-or-later
// rudp_context: one UDP socket carrying one reliable byte stream, with the
// blocking calls application threads use (connect, send, receive, close).
//
// Threads: application threads call the blocking operations; the I/O thread
// of the IoHost receives datagrams; the context's worker thread runs the
// timer steps at least every 100 ms. All of them take the one mutex around
// the protocol core (rudp/protocol.h) and wait on the one condition variable.
// Segments are sent synchronously on the socket, under the mutex, by whichever
// thread produced them.
//
// Lifecycle: create() -> start() -> connect() ... close() (may connect again)
// -> shutdown() -> destruction. Both ends of a connection run this class.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rudp/clock.h"
#include "rudp/io_host.h"
#include "rudp/protocol.h"

namespace Rudp {

class rudp_context : public std::enable_shared_from_this<rudp_context> {
 public:
  // Sees every datagram before the protocol does; returning true consumes it.
  // Runs on the I/O thread under the context mutex: it must not call back
  // into the context.
  using RawHandler = std::function<bool(const std::uint8_t* data, std::size_t length, const Endpoint& from)>;

  static constexpr std::uint32_t kConnectTimeoutMs = 60000;
  static constexpr std::uint32_t kCloseTimeoutMs = 1000;
  static constexpr std::uint32_t kWorkerWaitMs = 100;
  static constexpr int kMaxSendPerCall = 65535;

  // Opens the socket (IPv4, any address, ephemeral port). Throws
  // boost::system::system_error when the socket cannot be opened or bound.
  static std::shared_ptr<rudp_context> create(std::shared_ptr<IoHost> io, std::shared_ptr<Clock> clock = nullptr);
  ~rudp_context();
  rudp_context(const rudp_context&) = delete;
  rudp_context& operator=(const rudp_context&) = delete;

  // Starts the worker and the datagram receive loop.
  void start();
  void setRawHandler(RawHandler handler);
  // One datagram outside the protocol (the announcement to the P2P server).
  // Throws boost::system::system_error on a send failure.
  void sendRaw(std::uint32_t address, std::uint16_t port, const std::uint8_t* bytes, std::size_t length = 12);

  // Blocks up to 60 s; true when the connection is established.
  bool connect(std::uint32_t address, std::uint16_t port);
  // Queues up to `length` bytes (at most 65535), waiting for ring space while
  // established, up to `timeoutMs`; returns the count queued.
  int send(const void* bytes, int length, std::uint32_t timeoutMs);
  // Waits until `length` bytes arrived, the connection left ESTABLISHED or
  // `timeoutMs` passed; returns the count copied.
  int receive(void* buffer, int length, std::uint32_t timeoutMs);
  // Graceful close, at most about 1 s; the connection is CLOSED afterwards.
  void close();
  // Stops the worker; a connect() in progress returns false.
  void shutdown();

  std::uint16_t localPort() const { return local_.port; }
  State state() const;
  Protocol::Snapshot snapshot() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  rudp_context(Passkey, std::shared_ptr<IoHost> io, std::shared_ptr<Clock> clock);

 private:
  struct Socket;
  static constexpr std::uint32_t kOutputPending = 2;

  void startReceive();
  void onDatagram(bool ok, bool retry, std::size_t length);
  void workerLoop();
  void sendSegment(const std::uint8_t* data, std::size_t length, const Endpoint& to);
  void notifyIfChanged();
  void waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t deadline);

  std::shared_ptr<IoHost> io_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Socket> socket_;  // shared with the pending receive
  Endpoint local_;                  // the socket's endpoint from creation on

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint32_t events_ = 0;  // kOutputPending wakes the worker
  bool running_ = true;
  bool receiving_ = false;
  RawHandler rawHandler_;
  Protocol core_;
  std::thread worker_;
};

}  // namespace Rudp
