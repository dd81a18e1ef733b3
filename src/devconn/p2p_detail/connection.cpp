// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/connection.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>

#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/manager.h"
#include "devconn/p2p_detail/tcp_impl.h"
#include "rudp/context.h"

namespace devconn::p2p_detail {

namespace asio = boost::asio;
using asio::ip::tcp;

// --- Connection ---------------------------------------------------------------

Connection::~Connection() {
  // When the last owner drops the connection, the client it was bound to through bindClock is told
  // through sendZeroLookup; if the client is already gone, or bindClock was never called, nothing
  // is sent.
  if (auto client = client_.lock()) client->sendZeroLookup();
}

// The use count is shared by everyone using the stream. fetch_sub returns the value before the
// decrement, so only the caller that takes it from 1 to 0 closes. For example, with two users the
// first release goes 2 -> 1 and does nothing, and the second goes 1 -> 0 and closes.
void Connection::releaseUse() {
  if (useCount_.fetch_sub(1) == 1) {
    try {
      close();
    } catch (...) {
      // The last user is gone; nobody is left to report a failed close to.
    }
  }
}

// Ties the connection to a client and a clock ID, so that destroying it later can notify that
// client.
void Connection::bindClock(std::weak_ptr<Manager> client, std::uint64_t uniqueId) {
  client_ = std::move(client);
  uniqueId_ = uniqueId;
}

// --- TcpConnection ------------------------------------------------------------

std::shared_ptr<TcpConnection> TcpConnection::create(std::shared_ptr<IoService> io) {
  // The async handlers below capture shared_from_this(), so every TcpConnection has to be owned by
  // a shared_ptr; create builds one that way.
  return std::make_shared<TcpConnection>(std::move(io), 0);
}

TcpConnection::TcpConnection(std::shared_ptr<IoService> io, int)
    : io_(std::move(io)), impl_(std::make_unique<Impl>(io_->eventLoop())) {}

TcpConnection::~TcpConnection() {
  // A destructor must not throw, so any close error is dropped here.
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

// Only one read is held at a time, in `pending`. deliver serves it first from bytes already
// buffered and reads the socket only for the rest.
void TcpConnection::asyncRead(std::uint8_t* destination, std::size_t length, ReadCompletion completion) {
  std::lock_guard lock(impl_->mutex);
  impl_->pending = Impl::Request{destination, length, 0, std::move(completion)};
  deliver();
}

// Runs under the impl mutex with a read pending. For example, with wanted 10, delivered 0, filled
// 6 and consumed 2: n = min(10, 4) = 4, so 4 bytes are copied and consumed becomes 6. The request
// is still short, so a socket read starts unless one is running.
void TcpConnection::deliver() {
  auto& s = *impl_;
  auto& r = *s.pending;
  const std::size_t n = std::min(r.wanted - r.delivered, s.filled - s.consumed);
  if (n > 0) {
    std::memcpy(r.destination + r.delivered, s.buffer.data() + s.consumed, n);
    r.delivered += n;
    s.consumed += n;
  }
  if (r.delivered == r.wanted) {
    auto completion = std::move(r.completion);
    s.pending.reset();
    // The completion is posted rather than called here because deliver holds the impl mutex, and a
    // completion such as the one in receive takes that same mutex.
    io_->post([completion = std::move(completion)] {
      if (completion) completion(boost::system::error_code());
    });
    return;
  }
  if (!s.reading) startSocketRead();
}

void TcpConnection::startSocketRead() {
  auto& s = *impl_;
  // Compacts the unread bytes to the front so the socket read gets as much room as possible. With
  // filled 100 and consumed 60, 40 bytes move to the start and filled becomes 40.
  if (s.consumed > 0) {
    std::memmove(s.buffer.data(), s.buffer.data() + s.consumed, s.filled - s.consumed);
    s.filled -= s.consumed;
    s.consumed = 0;
  }
  if (s.filled == kBufferSize) return;
  // `reading` keeps a second async_read_some from starting while one is outstanding.
  s.reading = true;
  s.socket.async_read_some(asio::buffer(s.buffer.data() + s.filled, kBufferSize - s.filled),
                           [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                             auto& st = *self->impl_;
                             std::lock_guard lock(st.mutex);
                             st.reading = false;
                             if (!ec) {
                               st.filled += n;
                               if (st.pending) self->deliver();
                             } else if (st.pending) {
                               auto completion = std::move(st.pending->completion);
                               st.pending.reset();
                               self->io_->post([completion = std::move(completion), ec] {
                                 if (completion) completion(ec);
                               });
                             }
                           });
  io_->wake();
}

// Withdraws only the pending request; its completion is posted with operation_aborted. A socket
// read already running keeps going, and its bytes stay buffered for the next asyncRead.
void TcpConnection::cancelRead() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->pending) return;
  auto completion = std::move(impl_->pending->completion);
  impl_->pending.reset();
  io_->post([completion = std::move(completion)] {
    if (completion) completion(asio::error::operation_aborted);
  });
}

// Writes are queued and go out one at a time, in the order they were queued. The next write starts
// only from the previous write's handler.
void TcpConnection::asyncWrite(std::vector<std::uint8_t> bytes, WriteCompletion completion) {
  std::lock_guard lock(impl_->mutex);
  impl_->writes.push_back(Impl::Write{std::move(bytes), std::move(completion)});
  if (!impl_->writing) startNextWrite();
}

// Under the mutex, with a write queued.
void TcpConnection::startNextWrite() {
  auto& s = *impl_;
  s.writing = true;
  asio::async_write(s.socket, asio::buffer(s.writes.front().bytes),
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                      auto& st = *self->impl_;
                      WriteCompletion completion;
                      {
                        std::lock_guard lock(st.mutex);
                        // The front entry's bytes stay alive until its own handler pops them. The
                        // completion is called after the lock is released, so it may queue another
                        // write without deadlocking.
                        completion = std::move(st.writes.front().completion);
                        st.writes.pop_front();
                        st.writing = false;
                        if (!st.writes.empty()) self->startNextWrite();
                      }
                      if (completion) completion(ec, n);
                    });
  io_->wake();
}

void TcpConnection::asyncConnect(EndpointList endpoints, ConnectCompletion completion, bool reuse,
                                 std::optional<std::uint16_t> localPort) {
  // The starting error is what gets reported when the list is empty.
  connectNext(std::make_shared<EndpointList>(std::move(endpoints)), 0, std::move(completion), reuse, localPort,
              asio::error::host_not_found);
}

void TcpConnection::connectNext(std::shared_ptr<EndpointList> endpoints, std::size_t index,
                                ConnectCompletion completion, bool reuse, std::optional<std::uint16_t> localPort,
                                boost::system::error_code last) {
  std::unique_lock lock(impl_->mutex);
  auto& socket = impl_->socket;
  boost::system::error_code ec;
  // All endpoints have failed: the error from the last attempt is reported.
  if (index >= endpoints->size()) {
    lock.unlock();
    io_->post([completion = std::move(completion), last] { completion(last); });
    return;
  }
  if (index > 0) socket.close(ec);  // a failed connect leaves the socket unusable
  if (!socket.is_open()) {
    socket.open(tcp::v4(), ec);
    if (!ec && reuse) socket.set_option(tcp::socket::reuse_address(true), ec);
    if (!ec && reuse) socket.set_option(ReusePort(true), ec);
    // A reusable socket binds its port before connecting, even an
    // ephemeral one: a port the connect picked alone may be shared with
    // other processes' connections, and listening on it afterwards (the TCP
    // punch listens on the rendezvous port) would then fail.
    if (!ec && (localPort || reuse)) socket.bind(tcp::endpoint(tcp::v4(), localPort.value_or(0)), ec);
    // If opening, setting options or binding fails, that error is reported at once and later
    // endpoints are not tried.
    if (ec) {
      lock.unlock();
      io_->post([completion = std::move(completion), ec] { completion(ec); });
      return;
    }
  }
  socket.async_connect(toTcp((*endpoints)[index]), [self = shared_from_this(), endpoints, index,
                                                    completion = std::move(completion), reuse,
                                                    localPort](const boost::system::error_code& result) mutable {
    // Success and cancellation both end the walk; any other error moves on to the next endpoint.
    if (!result || result == asio::error::operation_aborted) {
      completion(result);
      return;
    }
    self->connectNext(endpoints, index + 1, std::move(completion), reuse, localPort, result);
  });
  io_->wake();
}

void TcpConnection::close() {
  // The pending read is withdrawn first, so its owner sees operation_aborted instead of waiting. A
  // close error is thrown, and releaseUse swallows it.
  cancelRead();
  std::lock_guard lock(impl_->mutex);
  if (!impl_->socket.is_open()) return;
  boost::system::error_code ec;
  impl_->socket.close(ec);
  if (ec) throw boost::system::system_error(ec);
}

// Blocks the calling thread until the queued write's completion runs. It returns `length` on
// success and 0 on any error.
int TcpConnection::send(const void* bytes, int length, std::uint32_t) {
  if (length <= 0) return 0;
  struct Result {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    boost::system::error_code ec;
  };
  auto result = std::make_shared<Result>();
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  asyncWrite(std::vector<std::uint8_t>(p, p + length), [result](const boost::system::error_code& ec, std::size_t) {
    std::lock_guard lock(result->mutex);
    result->ec = ec;
    result->done = true;
    result->cv.notify_all();
  });
  std::unique_lock lock(result->mutex);
  result->cv.wait(lock, [&] { return result->done; });
  return result->ec ? 0 : length;
}

// All or nothing: it returns `length` only once every byte has arrived. It returns 0 on a read
// error or when `timeoutMs` passes first.
int TcpConnection::receive(void* buffer, int length, std::uint32_t timeoutMs) {
  if (length <= 0) return 0;
  auto& s = *impl_;
  bool done = false;
  boost::system::error_code result;
  asyncRead(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length),
            [this, &done, &result](const boost::system::error_code& ec) {
              std::lock_guard lock(impl_->mutex);
              result = ec;
              done = true;
              impl_->cv.notify_all();
            });
  std::unique_lock lock(s.mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!s.cv.wait_until(lock, deadline, [&] { return done; })) {
    // Withdraw the read; its completion still runs (posted), and only then
    // may this frame with `done` and the caller's buffer go away.
    lock.unlock();
    cancelRead();
    lock.lock();
    s.cv.wait(lock, [&] { return done; });
    return 0;
  }
  return result ? 0 : length;
}

// Returns nullopt whenever the socket cannot report an address, for instance when it is closed.
std::optional<Endpoint> TcpConnection::localEndpoint() const {
  std::lock_guard lock(impl_->mutex);
  boost::system::error_code ec;
  const auto e = impl_->socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  return fromTcp(e);
}

std::optional<Endpoint> TcpConnection::remoteEndpoint() const {
  std::lock_guard lock(impl_->mutex);
  boost::system::error_code ec;
  const auto e = impl_->socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return fromTcp(e);
}

// Bytes already received from the socket but not yet handed to any read.
std::size_t TcpConnection::bufferedBytes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->filled - impl_->consumed;
}

// --- UdpConnection ------------------------------------------------------------

UdpConnection::UdpConnection(std::shared_ptr<Rudp::rudp_context> rudp) : rudp_(std::move(rudp)) {}

UdpConnection::~UdpConnection() = default;

void UdpConnection::close() {
  rudp_->close();
  // The close above ends in CLOSED; the extra wait only matters for a peer
  // that re-establishes at once, and is bounded like the close itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (rudp_->state() == Rudp::State::Established && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Forwards to the reliable-UDP context, which applies the timeout and decides the return value.
int UdpConnection::send(const void* bytes, int length, std::uint32_t timeoutMs) {
  return rudp_->send(bytes, length, timeoutMs);
}

int UdpConnection::receive(void* buffer, int length, std::uint32_t timeoutMs) {
  // Forwards to the reliable-UDP context, just as send does.
  return rudp_->receive(buffer, length, timeoutMs);
}

}  // namespace devconn::p2p_detail
