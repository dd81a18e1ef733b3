// SPDX-License-Identifier: GPL-3.0-or-later
#include "rudp/context.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "rudp/segment.h"

namespace Rudp {

namespace asio = boost::asio;
using asio::ip::udp;

struct rudp_context::Socket {
  explicit Socket(asio::io_context& loop) : socket(loop) {}
  // The pending receive reaches its context through `owner`, under
  // `lifeMutex`; the destructor clears it. A completion therefore never
  // keeps the context alive, and the context is never destroyed on the I/O
  // thread by its own receive loop.
  std::mutex lifeMutex;
  rudp_context* owner = nullptr;
  udp::socket socket;
  std::array<std::uint8_t, kReceiveDatagramSize> buffer{};
  udp::endpoint sender;
};

namespace {

udp::endpoint toAsio(const Endpoint& e) { return udp::endpoint(asio::ip::address_v4(e.address), e.port); }

Endpoint fromAsio(const udp::endpoint& e) {
  if (!e.address().is_v4()) return Endpoint{};
  return Endpoint{e.address().to_v4().to_uint(), e.port()};
}

}  // namespace

std::shared_ptr<rudp_context> rudp_context::create(std::shared_ptr<IoHost> io, std::shared_ptr<Clock> clock) {
  return std::make_shared<rudp_context>(Passkey{}, std::move(io), clock ? std::move(clock) : systemClock());
}

rudp_context::rudp_context(Passkey, std::shared_ptr<IoHost> io, std::shared_ptr<Clock> clock)
    : io_(std::move(io)),
      clock_(std::move(clock)),
      socket_(std::make_shared<Socket>(io_->eventLoop())),
      local_([this] {
        // Opens and binds the socket inside the initializer of `local_`, because `core_` is
        // declared after `local_` and is built from it. An open or bind failure throws out of the
        // constructor. The endpoint keeps address 0 (any) and takes the port that bind chose.
        socket_->socket.open(udp::v4());
        socket_->socket.bind(udp::endpoint(udp::v4(), 0));
        // Set before any receive is started, so the first completion already finds its context.
        socket_->owner = this;
        return Endpoint{0, socket_->socket.local_endpoint().port()};
      }()),
      core_(local_, [this](const std::uint8_t* data, std::size_t length, const Endpoint& to) {
        sendSegment(data, length, to);
      }) {}

rudp_context::~rudp_context() {
  {
    // Clearing `owner` first makes each later completion return at once, so nothing touches the
    // context while the worker is joined and the socket closed below.
    std::lock_guard life(socket_->lifeMutex);  // waits for a running completion
    socket_->owner = nullptr;
  }
  shutdown();
  std::lock_guard lock(mutex_);
  boost::system::error_code ignored;
  // The completion for the aborted receive still runs, but it holds its own reference to the
  // Socket and finds `owner` null.
  socket_->socket.close(ignored);  // the pending receive completes as aborted
}

void rudp_context::start() {
  std::unique_lock lock(mutex_);
  // Calling this again is harmless: a worker is started once, and after shutdown() (`running_`
  // false) nothing starts.
  if (!worker_.joinable() && running_) worker_ = std::thread([this] { workerLoop(); });
  if (!receiving_ && running_) {
    receiving_ = true;
    // Started from outside a completion handler, hence the wake of the event loop that follows.
    startReceive();
    io_->wake();
  }
}

void rudp_context::setRawHandler(RawHandler handler) {
  std::lock_guard lock(mutex_);
  rawHandler_ = std::move(handler);
}

void rudp_context::sendRaw(std::uint32_t address, std::uint16_t port, const std::uint8_t* bytes,
                           std::size_t length) {
  std::lock_guard lock(mutex_);
  // Unlike sendSegment this uses the throwing overload. Holding `mutex_` keeps it from overlapping
  // segment sends on the same socket.
  socket_->socket.send_to(asio::buffer(bytes, length), toAsio(Endpoint{address, port}));
}

// Send failures are not raised: for the protocol a datagram the system could
// not send is a lost datagram, and retransmission covers it. Raising would end
// the worker or the I/O thread.
void rudp_context::sendSegment(const std::uint8_t* data, std::size_t length, const Endpoint& to) {
  boost::system::error_code ignored;
  socket_->socket.send_to(asio::buffer(data, length), toAsio(to), 0, ignored);
}

void rudp_context::notifyIfChanged() {
  if (core_.takeChanged()) cv_.notify_all();
}

// Called under the mutex.
void rudp_context::startReceive() {
  // The copy captured by the handler keeps the Socket, with its buffer and sender endpoint, alive
  // until the completion runs, even after the context is gone.
  auto socket = socket_;
  socket->socket.async_receive_from(
      asio::buffer(socket->buffer), socket->sender,
      [socket](const boost::system::error_code& ec, std::size_t length) {
        // Held through onDatagram, so the destructor waits for a datagram that is being processed.
        std::lock_guard life(socket->lifeMutex);
        if (!socket->owner) return;
        // An ICMP "port unreachable" from an earlier peer is no reason to
        // stop listening.
        const bool retry = ec == asio::error::connection_refused || ec == asio::error::connection_reset;
        socket->owner->onDatagram(!ec, retry, length);
      });
}

void rudp_context::onDatagram(bool ok, bool retry, std::size_t length) {
  std::unique_lock lock(mutex_);
  // A fatal error, or a completion after shutdown, ends the loop. Clearing `receiving_` lets a
  // later start() re-arm it while running.
  if (!running_ || (!ok && !retry)) {
    receiving_ = false;
    return;
  }
  if (ok) {
    const Endpoint from = fromAsio(socket_->sender);
    bool consumed = false;
    if (rawHandler_) {
      try {
        // The handler reads the shared buffer in place, before the receive is re-armed.
        consumed = rawHandler_(socket_->buffer.data(), length, from);
      } catch (...) {
        consumed = true;  // a failing hook drops its datagram, not the loop
      }
    }
    // Datagrams the hook did not take reach the state machine with the current tick.
    if (!consumed) core_.datagram(socket_->buffer.data(), length, from, clock_->nowMs());
    notifyIfChanged();
  }
  // Re-armed only after processing, because the single buffer and sender endpoint are reused by
  // the next receive.
  startReceive();
}

void rudp_context::workerLoop() {
  std::unique_lock lock(mutex_);
  while (running_) {
    // A set kOutputPending skips the wait, so data queued by send() or an opening SYN goes out
    // without waiting up to 100 ms.
    if (events_ == 0) clock_->waitFor(cv_, lock, kWorkerWaitMs);
    if (!running_) break;
    events_ &= ~kOutputPending;
    // Steps repeat while each one sends a segment. After connect(), one step sends the SYN from
    // OPEN_PENDING and the next finds nothing to do in SYN_SENT, ending the loop.
    while (core_.timerStep(clock_->nowMs())) {
    }
    notifyIfChanged();
  }
}

void rudp_context::waitUntil(std::unique_lock<std::mutex>& lock, std::uint32_t deadline) {
  // A wrap-tolerant difference: with a deadline of 100 and a tick of 4294967200, `left` is 196.
  const std::int32_t left = seqDiff(deadline, clock_->nowMs());
  if (left > 0) clock_->waitFor(cv_, lock, static_cast<std::uint32_t>(left));
}

bool rudp_context::connect(std::uint32_t address, std::uint16_t port) {
  std::unique_lock lock(mutex_);
  const std::uint32_t deadline = clock_->nowMs() + kConnectTimeoutMs;
  // A true result means the worker has a SYN to send, so it is woken without its 100 ms wait.
  if (core_.connect(Endpoint{address, port}, clock_->nowMs())) {
    events_ |= kOutputPending;
    cv_.notify_all();
  }
  notifyIfChanged();
  // Every wake re-checks the condition, because cv_ is signalled for any change. On timeout the
  // core keeps whatever state it reached.
  while (running_ && core_.state() != State::Established && seqDiff(deadline, clock_->nowMs()) > 0) {
    waitUntil(lock, deadline);
  }
  return running_ && core_.state() == State::Established;
}

int rudp_context::send(const void* bytes, int length, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const std::uint32_t deadline = clock_->nowMs() + timeoutMs;
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  // A negative length becomes 0 and anything above 65535 is cut to 65535.
  const int total = std::clamp(length, 0, kMaxSendPerCall);
  int written = 0;
  while (written < total) {
    // write() takes only what fits the send ring (1500 bytes held). With 4000 bytes and an empty
    // ring, the first pass queues 1500. Later passes return 0 until ACKs free space, and that
    // change wakes this loop.
    const std::size_t n = core_.write(data + written, static_cast<std::size_t>(total - written));
    if (n > 0) {
      written += static_cast<int>(n);
      events_ |= kOutputPending;
      cv_.notify_all();
      continue;
    }
    // The state is checked only once the ring is full, so bytes can be queued before the
    // connection is established.
    if (core_.state() != State::Established || !running_) break;
    if (seqDiff(deadline, clock_->nowMs()) <= 0) break;
    waitUntil(lock, deadline);
  }
  return written;
}

int rudp_context::receive(void* buffer, int length, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const std::uint32_t deadline = clock_->nowMs() + timeoutMs;
  auto* out = static_cast<std::uint8_t*>(buffer);
  int copied = 0;
  while (copied < length && core_.state() == State::Established) {
    if (core_.appCount() > 0) {
      // read() may free enough window to deliver more from the receive ring and send a window
      // update.
      copied += static_cast<int>(core_.read(out + copied, static_cast<std::size_t>(length - copied), clock_->nowMs()));
      continue;
    }
    if (!running_) break;
    if (seqDiff(deadline, clock_->nowMs()) <= 0) break;
    waitUntil(lock, deadline);
  }
  // Passes on any change made by read(), such as newly delivered data.
  notifyIfChanged();
  return copied;
}

void rudp_context::close() {
  std::unique_lock lock(mutex_);
  if (core_.state() == State::Closed) return;
  // Acts only from ESTABLISHED or SYN_RCVD; in any other state the wait below simply runs to the
  // deadline or CLOSED.
  core_.close(clock_->nowMs());
  notifyIfChanged();
  cv_.notify_all();  // the worker sends what remains, then FIN
  const std::uint32_t deadline = clock_->nowMs() + kCloseTimeoutMs;
  while (running_ && core_.state() != State::Closed && seqDiff(deadline, clock_->nowMs()) > 0) {
    waitUntil(lock, deadline);
  }
  // Forces CLOSED whatever was reached, without sending anything, so a new connect() can start.
  core_.abort(clock_->nowMs());
  notifyIfChanged();
}

void rudp_context::shutdown() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // Joined outside the lock, because the worker needs `mutex_` to see `running_` false and leave
    // its loop. A second call finds no joinable thread.
    worker = std::move(worker_);
  }
  cv_.notify_all();
  if (worker.joinable()) worker.join();
}

State rudp_context::state() const {
  std::lock_guard lock(mutex_);
  return core_.state();
}

Protocol::Snapshot rudp_context::snapshot() const {
  std::lock_guard lock(mutex_);
  return core_.snapshot();
}

}  // namespace Rudp
