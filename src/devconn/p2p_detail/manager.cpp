// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/manager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/messages.h"
#include "devconn/p2p_detail/tcp_impl.h"
#include "rudp/clock.h"

namespace devconn::p2p_detail {

namespace asio = boost::asio;
using asio::ip::tcp;

// Holds the four timers in the order of TimerId, so `timers[id]` picks a timer by its ID; all of
// them wait on the I/O service's loop.
struct Manager::Timers {
  explicit Timers(asio::io_context& loop) : timers{asio::steady_timer(loop), asio::steady_timer(loop),
                                                   asio::steady_timer(loop), asio::steady_timer(loop)} {}
  asio::steady_timer timers[4];
};

std::shared_ptr<Manager> Manager::create(std::shared_ptr<IoService> io, std::string serverHost, std::string serverPort,
                                         double timeScale) {
  // The trailing 0 only fills the constructor's last parameter; start() runs after construction
  // because it needs shared_from_this(), which does not work inside the constructor.
  auto manager = std::make_shared<Manager>(std::move(io), std::move(serverHost), std::move(serverPort), timeScale, 0);
  manager->start();
  return manager;
}

// A timeScale of zero or less falls back to 1.0, so arm() never divides by zero or gets a negative
// delay; at 1.0 the reliable-UDP contexts use the system clock, otherwise a clock scaled by the
// same factor.
Manager::Manager(std::shared_ptr<IoService> io, std::string serverHost, std::string serverPort, double timeScale, int)
    : io_(std::move(io)),
      serverHost_(std::move(serverHost)),
      serverPort_(std::move(serverPort)),
      timeScale_(timeScale > 0 ? timeScale : 1.0),
      rudpClock_(timeScale_ == 1.0 ? Rudp::systemClock() : Rudp::scaledClock(timeScale_)),
      timers_(std::make_unique<Timers>(io_->eventLoop())) {}

Manager::~Manager() = default;

std::uint32_t Manager::clientId() const {
  std::lock_guard lock(mutex_);
  return clientId_;
}

void Manager::start() {
  // Posting keeps startOnLoop() on the I/O thread, where state_, stopped_ and the timers are
  // touched; the captured shared pointer keeps the manager alive until the posted function has
  // run.
  io_->post([self = shared_from_this()] { self->startOnLoop(); });
}

void Manager::startOnLoop() {
  if (stopped_) return;
  // The resend timer is armed before the resolve starts; it re-arms itself only while Ready, and
  // each start arms it again.
  state_ = State::Connecting;
  arm(kResendTimer, kResendMs);
  resolve(serverPort_, true);
}

void Manager::stop() {
  io_->post([self = shared_from_this()] {
    // Setting stopped_ before reset() makes a later startOnLoop() return at once, whether it comes
    // from a reconnect timer or from a hand-over.
    self->stopped_ = true;
    self->reset();
  });
}

void Manager::arm(TimerId id, std::uint32_t ms) {
  auto& timer = timers_->timers[id];
  // The delay is divided by timeScale_ and kept in microseconds: kResendMs 5000 at scale 1 gives
  // 5,000,000 µs, and at scale 10 it gives 500,000 µs (0.5 s).
  timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0 / timeScale_)));
  // A wait that reset() cancels ends with operation_aborted and is skipped. Calling
  // expires_after() on a timer that is already waiting also cancels that wait, so re-arming the
  // watchdog on each heartbeat keeps it from firing.
  timer.async_wait([self = shared_from_this(), id](const boost::system::error_code& ec) {
    if (ec != asio::error::operation_aborted) self->onTimer(id);
  });
  // The wait was started outside a running handler, so the I/O thread is told there is work;
  // without wake() it could stay asleep.
  io_->wake();
}

void Manager::onTimer(TimerId id) {
  switch (id) {
    case kReconnectTimer:
      startOnLoop();
      break;
    case kHeartbeatTimer: {
      std::shared_ptr<TcpConnection> link;
      {
        std::lock_guard lock(mutex_);
        // The link is copied under the mutex so that the heartbeat is written without holding it.
        link = mainLink_;
      }
      if (link) {
        const auto heartbeat = buildHeartbeat();
        send(link, heartbeat.data(), heartbeat.size());
      }
      arm(kHeartbeatTimer, kHeartbeatMs);
      break;
    }
    case kWatchdogTimer:
      // The watchdog fires only when no heartbeat or LoginReply re-armed it within kWatchdogMs
      // (scaled), and that counts as a broken link.
      linkFailure();
      break;
    case kResendTimer: {
      std::unique_lock lock(mutex_);
      // When the manager is not Ready the resend timer stops here without re-arming; the next
      // startOnLoop() arms it again.
      if (state_ != State::Ready || !mainLink_) return;
      std::vector<std::shared_ptr<ConnectionAttempt>> requested;
      // The requested attempts are copied first, so the loop that sends does not walk the registry
      // map itself.
      for (auto& [id_, attempt] : registry_.requested) requested.push_back(attempt);
      for (auto& attempt : requested) attempt->sendRequest(*mainLink_);
      lock.unlock();
      arm(kResendTimer, kResendMs);
      break;
    }
  }
}

void Manager::resolve(const std::string& service, bool main) {
  // The handler captures the resolver, which keeps it alive until the resolve completes.
  auto resolver = std::make_shared<tcp::resolver>(io_->eventLoop());
  resolver->async_resolve(tcp::v4(), serverHost_, service,
                          [self = shared_from_this(), resolver, main](const boost::system::error_code& ec,
                                                                      const tcp::resolver::results_type& results) {
                            EndpointList endpoints;
                            for (const auto& entry : results) {
                              // Only entries that fromTcp() converts are kept; when none are left,
                              // the handlers treat it like a failed resolve.
                              if (auto e = fromTcp(entry.endpoint())) endpoints.push_back(*e);
                            }
                            if (main) {
                              self->onMainResolved(ec, std::move(endpoints));
                            } else {
                              self->onSecondaryResolved(ec, std::move(endpoints));
                            }
                          });
  io_->wake();
}

void Manager::onMainResolved(const boost::system::error_code& ec, EndpointList endpoints) {
  // A resolve that completes after a reset or stop finds the state changed and is dropped, so it
  // cannot replace the current link.
  if (state_ != State::Connecting) return;  // reset or stopped meanwhile
  if (ec || endpoints.empty()) {
    linkFailure();
    return;
  }
  auto link = TcpConnection::create(io_);
  std::shared_ptr<TcpConnection> old;
  {
    std::lock_guard lock(mutex_);
    // The old link is swapped out under the mutex but closed outside it; close() may throw, and
    // that error is ignored because the link is discarded either way.
    old = std::move(mainLink_);
    mainLink_ = link;
    // These endpoints are kept so that dispatchPeerFound() can pass them to attempts along with
    // the secondary ones.
    mainEndpoints_ = endpoints;
  }
  if (old) {
    try {
      old->close();
    } catch (...) {
    }
  }
  link->asyncConnect(std::move(endpoints), [self = shared_from_this(), link](const boost::system::error_code& result) {
    self->onMainConnected(link, result);
  });
}

void Manager::onMainConnected(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec) {
  {
    std::lock_guard lock(mutex_);
    // Comparing with mainLink_ drops a connect result for a link that was replaced or reset in the
    // meantime, so a late failure does not tear down the newer link.
    if (link != mainLink_) return;  // replaced or dropped meanwhile
  }
  if (ec) {
    linkFailure();
    return;
  }
  state_ = State::LoginSent;
  // Reading starts before the Login is queued, so the server's reply has a pending read to
  // complete.
  readHeader(link);
  const auto local = link->localEndpoint();
  std::string address = "0.0.0.0";
  std::uint32_t port = 0;
  if (local) {
    address = asio::ip::address_v4(local->address).to_string();
    port = local->port;
  }
  const auto login = buildLogin(address, port);
  send(link, login.data(), login.size());
  arm(kWatchdogTimer, kWatchdogMs);
}

void Manager::send(const std::shared_ptr<TcpConnection>& link, const std::uint8_t* bytes, std::size_t length) {
  // The bytes are copied into a vector that asyncWrite owns, so the caller's array may go out of
  // scope before the write is done.
  link->asyncWrite(std::vector<std::uint8_t>(bytes, bytes + length));
}

void Manager::readHeader(const std::shared_ptr<TcpConnection>& link) {
  // The main link has only one read pending at a time, which lets every header share
  // headerBuffer_.
  link->asyncRead(headerBuffer_.data(), headerBuffer_.size(),
                  [self = shared_from_this(), link](const boost::system::error_code& ec) { self->onHeader(link, ec); });
}

// A link that is no longer the main link (handed to a relay attempt, or
// replaced after a failure) completes its withdrawn read here; that is no
// failure of the current link.
void Manager::onHeader(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec) {
  {
    std::lock_guard lock(mutex_);
    if (link != mainLink_) return;
  }
  // The type is checked against kMaxMessageType before messageSize() is called, so the size lookup
  // never leaves the table.
  const std::uint32_t type = base::getU32(headerBuffer_.data());
  if (ec || type > kMaxMessageType) {
    linkFailure();
    return;
  }
  const std::size_t size = messageSize(type);
  // The whole message, header included, goes into messageBuffer_; for example, a type whose size
  // is 12 gets the 4 header bytes copied in and 8 more bytes read.
  messageBuffer_.assign(size, 0);
  std::copy(headerBuffer_.begin(), headerBuffer_.end(), messageBuffer_.begin());
  if (size == kMessageHeaderSize) {
    handleMessage(link);
    return;
  }
  link->asyncRead(messageBuffer_.data() + kMessageHeaderSize, size - kMessageHeaderSize,
                  [self = shared_from_this(), link](const boost::system::error_code& result) {
                    self->onBody(link, result);
                  });
}

void Manager::onBody(const std::shared_ptr<TcpConnection>& link, const boost::system::error_code& ec) {
  {
    std::lock_guard lock(mutex_);
    if (link != mainLink_) return;
  }
  if (ec) {
    linkFailure();
    return;
  }
  handleMessage(link);
}

void Manager::handleMessage(const std::shared_ptr<TcpConnection>& link) {
  const std::span<const std::uint8_t> message(messageBuffer_);
  switch (base::getU32(messageBuffer_.data())) {
    case kHeartbeat:
      arm(kWatchdogTimer, kWatchdogMs);
      break;
    case kLoginReply: {
      // A LoginReply goes first to a relay attempt waiting for a logged-in link; in that case the
      // link has left the manager and none of the steps below run.
      if (relayHandOver(true)) return;  // the link now belongs to a relay attempt
      const auto reply = readLoginReply(message);
      {
        std::lock_guard lock(mutex_);
        clientId_ = reply->clientId;
      }
      // The secondary port is resolved against the same host; the state becomes Ready only when
      // that resolve succeeds.
      resolve(std::to_string(reply->secondaryPort), false);
      arm(kWatchdogTimer, kWatchdogMs);
      arm(kHeartbeatTimer, kHeartbeatMs);
      break;
    }
    case kPeerFound: {
      const auto found = readPeerFound(message);
      dispatchPeerFound(found->pairingId, found->uniqueId);
      break;
    }
    case kUdpPeerAddress: {
      const auto address = readUdpPeerAddress(message);
      dispatchPeerAddress(address->pairingId, address->addressText, address->port);
      break;
    }
    default:
      break;
  }
  std::unique_lock lock(mutex_);
  // Handling a message can hand the link over or reset it, so the next header is read only while
  // this link is still the main link.
  if (link == mainLink_) {
    lock.unlock();
    readHeader(link);
  }
}

void Manager::onSecondaryResolved(const boost::system::error_code& ec, EndpointList endpoints) {
  // Only a manager that is still in LoginSent takes the result; after a reset a late resolve is
  // ignored.
  if (state_ != State::LoginSent) return;
  if (ec || endpoints.empty()) {
    linkFailure();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    secondaryEndpoints_ = std::move(endpoints);
    // Ready is set under the mutex, so sendPending() calls from other threads cannot see Ready
    // without the secondary endpoints.
    state_ = State::Ready;
  }
  sendPending();
}

void Manager::addAttempt(const std::shared_ptr<ConnectionAttempt>& attempt) {
  {
    std::lock_guard lock(mutex_);
    registry_.pending.push_back(attempt);
  }
  // This may run on a caller's thread; while the manager is not Ready the attempt just stays
  // Pending until onSecondaryResolved() sends it.
  sendPending();
}

void Manager::sendPending() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Ready || !mainLink_) return;
  const std::vector<std::shared_ptr<ConnectionAttempt>> pending(registry_.pending.begin(), registry_.pending.end());
  for (const auto& attempt : pending) attempt->sendRequest(*mainLink_);
}

void Manager::cancelAttempt(std::shared_ptr<ConnectionAttempt> attempt) {
  io_->post([self = shared_from_this(), attempt = std::move(attempt)] {
    std::unique_lock lock(self->mutex_);
    // finish() gets the held lock, so the registry update and the status change happen under one
    // lock on the I/O thread.
    attempt->finish(AttemptStatus::canceled, lock, nullptr);
  });
}

// Posted: a destructor may run while this thread holds the mutex.
void Manager::sendZeroLookup() {
  // A weak pointer is captured so that the posted lookup does not keep the manager alive; when the
  // manager is already gone, nothing is sent.
  io_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (self->mainLink_) {
      const auto lookup = buildLookup(0);
      self->send(self->mainLink_, lookup.data(), lookup.size());
    }
  });
}

void Manager::dispatchPeerFound(std::uint32_t pairingId, std::uint64_t uniqueId) {
  // A pairing ID of 0 means the clock is unknown to the server.
  if (pairingId == 0) {
    finishUnknown(uniqueId);
    return;
  }
  for (;;) {
    // The mutex is taken again on each pass, and the loop ends only when no Requested attempt with
    // this ID is left.
    std::unique_lock lock(mutex_);
    const auto it = registry_.requested.find(uniqueId);
    if (it == registry_.requested.end()) break;
    const auto attempt = it->second;
    attempt->setPairingId(pairingId);
    if (attempt->relay()) {
      // Relay attempts go to RelayWait and the hand-over is posted, so it runs after the current
      // message handler has returned.
      registry_.move(attempt, ConnectionAttempt::State::RelayWait);
      io_->post([self = shared_from_this()] { self->relayHandOver(false); });
      continue;
    }
    attempt->onPeerFound(mainEndpoints_, secondaryEndpoints_, clientId_, lock);
  }
}

// Pairing 0 is the server saying that the clock is not connected to it;
// attempts that did not ask to hear it stay Requested and ask again.
void Manager::finishUnknown(std::uint64_t uniqueId) {
  for (;;) {
    std::unique_lock lock(mutex_);
    const auto range = registry_.requested.equal_range(uniqueId);
    std::shared_ptr<ConnectionAttempt> attempt;
    for (auto it = range.first; it != range.second; ++it) {
      // Only the first attempt that ends on an unknown clock is finished in each pass; the search
      // repeats until no such attempt is left.
      if (it->second->endsWhenUnknown()) {
        attempt = it->second;
        break;
      }
    }
    if (!attempt) break;
    attempt->finish(AttemptStatus::unknown, lock, nullptr);
  }
}

void Manager::dispatchPeerAddress(std::uint32_t pairingId, const std::string& text, std::uint16_t port) {
  for (;;) {
    std::unique_lock lock(mutex_);
    // Address messages are matched by pairing ID among the Punching attempts.
    const auto it = registry_.punching.find(pairingId);
    if (it == registry_.punching.end()) break;
    const auto attempt = it->second;
    if (attempt->relay()) {
      registry_.move(attempt, ConnectionAttempt::State::RelayWait);
      io_->post([self = shared_from_this()] { self->relayHandOver(false); });
      continue;
    }
    attempt->onPeerAddress(text, port, lock);
  }
}

// Gives the logged-in main link to the first attempt waiting for a relay and
// logs in again on a fresh link. A link is only handed over once it is logged
// in: on its LoginReply, or later while Ready.
bool Manager::relayHandOver(bool onLoginReply) {
  std::shared_ptr<ConnectionAttempt> attempt;
  std::shared_ptr<TcpConnection> link;
  std::uint32_t clientId = 0;
  {
    std::lock_guard lock(mutex_);
    if (registry_.relayWait.empty() || !mainLink_) return false;
    // Outside a LoginReply, the hand-over happens only while Ready; during a LoginReply the state
    // is still LoginSent, but the link is already logged in.
    if (!onLoginReply && state_ != State::Ready) return false;
    attempt = registry_.relayWait.front();
    registry_.move(attempt, ConnectionAttempt::State::RelayBound);
    // mainLink_ is moved out before reset(), so reset() does not close the link that is being
    // handed over.
    link = std::move(mainLink_);
    clientId = clientId_;
  }
  reset();
  // A new main link is resolved, connected and logged in at once, without the reconnect delay.
  startOnLoop();
  // The withdrawn read completes with an error, and onHeader() ignores it because the link is no
  // longer mainLink_.
  link->cancelRead();
  attempt->takeLink(clientId, std::move(link));
  return true;
}

void Manager::linkFailure() {
  // An Idle manager has already been reset, so a second failure report does not arm a second
  // reconnect.
  if (state_ == State::Idle) return;
  reset();
  // Reconnect follows kReconnectMs later: 10 s at scale 1, or 1 s at scale 10.
  arm(kReconnectTimer, kReconnectMs);
}

void Manager::reset() {
  state_ = State::Idle;
  for (auto& timer : timers_->timers) timer.cancel();
  std::shared_ptr<TcpConnection> link;
  {
    std::lock_guard lock(mutex_);
    secondaryEndpoints_.clear();
    mainEndpoints_.clear();
    std::vector<std::shared_ptr<ConnectionAttempt>> requested;
    for (auto& [id, attempt] : registry_.requested) requested.push_back(attempt);
    // Requested attempts drop back to Pending, so sendPending() sends them again once the next
    // link is Ready.
    for (auto& attempt : requested) registry_.move(attempt, ConnectionAttempt::State::Pending);
    link = std::move(mainLink_);
  }
  if (link) {
    try {
      // close() runs outside the mutex; any exception it throws is swallowed.
      link->close();
    } catch (...) {
      // The link is gone either way.
    }
  }
}

}  // namespace devconn::p2p_detail
