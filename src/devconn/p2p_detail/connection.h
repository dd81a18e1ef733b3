// SPDX-License-Identifier: GPL-3.0-or-later
// The established byte streams to a clock (TCP and reliable UDP) behind one
// interface, and the TCP connection object that also serves as the P2P
// client's server link and as a connection attempt's sockets.
//
// A connection starts with one use, which the first devconn::P2pConnection
// handle takes over; copies of the handle add uses, and the connection closes
// when the last use is released. A connection bound to a clock tells its P2P
// client when it is destroyed (the client then sends a Lookup with a zero ID).
#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rudp/protocol.h"

namespace Rudp {
class rudp_context;
}

namespace devconn::p2p_detail {

class Manager;
class IoService;
using Endpoint = Rudp::Endpoint;  // IPv4, host byte order
using EndpointList = std::vector<Endpoint>;

class Connection {
 public:
  virtual ~Connection();
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Returns the previous use count.
  int addUse() { return useCount_.fetch_add(1); }
  // Closes the connection when the last use goes.
  void releaseUse();

  virtual void close() = 0;
  // Blocking; return the byte count on success and 0 on failure or time-out.
  virtual int send(const void* bytes, int length, std::uint32_t timeoutMs) = 0;
  virtual int receive(void* buffer, int length, std::uint32_t timeoutMs) = 0;

  // Makes this object a clock connection of `client`.
  void bindClock(std::weak_ptr<Manager> client, std::uint64_t uniqueId);
  std::uint64_t uniqueId() const { return uniqueId_; }

 private:
  std::atomic<int> useCount_{1};
  std::weak_ptr<Manager> client_;
  std::uint64_t uniqueId_ = 0;
};

class TcpConnection final : public Connection, public std::enable_shared_from_this<TcpConnection> {
 public:
  using ReadCompletion = std::function<void(const boost::system::error_code&)>;
  using WriteCompletion = std::function<void(const boost::system::error_code&, std::size_t)>;
  using ConnectCompletion = std::function<void(const boost::system::error_code&)>;
  static constexpr std::size_t kBufferSize = 4096;

  // The socket and the state the I/O thread shares with callers; defined in
  // tcp_impl.h for the code that works on the socket directly.
  struct Impl;

  static std::shared_ptr<TcpConnection> create(std::shared_ptr<IoService> io);
  TcpConnection(std::shared_ptr<IoService> io, int passkey);
  ~TcpConnection() override;

  // Reads exactly `length` bytes into `destination` (buffered); the
  // completion is posted to the I/O thread. A new read replaces a pending one,
  // whose completion is then never called.
  void asyncRead(std::uint8_t* destination, std::size_t length, ReadCompletion completion);
  // Completes a pending read with a cancellation error.
  void cancelRead();
  // Queues `bytes`; writes go out whole and in order. The completion (may be
  // empty) runs on the I/O thread.
  void asyncWrite(std::vector<std::uint8_t> bytes, WriteCompletion completion = {});
  // Opens the socket for IPv4 (when it is not open) with address reuse and,
  // with `reusePort`, port reuse, optionally bound to `localPort`, and
  // connects to the endpoints in order until one accepts.
  void asyncConnect(EndpointList endpoints, ConnectCompletion completion, bool reuse = false,
                    std::optional<std::uint16_t> localPort = std::nullopt);

  // Cancels the pending read and closes the socket. Throws
  // boost::system::system_error when the close fails.
  void close() override;
  int send(const void* bytes, int length, std::uint32_t timeoutMs) override;
  int receive(void* buffer, int length, std::uint32_t timeoutMs) override;

  std::optional<Endpoint> localEndpoint() const;
  std::optional<Endpoint> remoteEndpoint() const;
  std::size_t bufferedBytes() const;

  Impl& impl() { return *impl_; }
  const std::shared_ptr<IoService>& ioService() const { return io_; }

 private:
  void deliver();  // under the mutex
  void startSocketRead();
  void startNextWrite();
  void connectNext(std::shared_ptr<EndpointList> endpoints, std::size_t index, ConnectCompletion completion, bool reuse,
                   std::optional<std::uint16_t> localPort, boost::system::error_code last);

  std::shared_ptr<IoService> io_;
  std::unique_ptr<Impl> impl_;
};

class UdpConnection final : public Connection {
 public:
  explicit UdpConnection(std::shared_ptr<Rudp::rudp_context> rudp);
  ~UdpConnection() override;
  void close() override;
  int send(const void* bytes, int length, std::uint32_t timeoutMs) override;
  int receive(void* buffer, int length, std::uint32_t timeoutMs) override;
  const std::shared_ptr<Rudp::rudp_context>& rudp() const { return rudp_; }

 private:
  std::shared_ptr<Rudp::rudp_context> rudp_;
};

}  // namespace devconn::p2p_detail
