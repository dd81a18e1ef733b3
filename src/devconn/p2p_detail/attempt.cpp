// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/attempt.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/manager.h"
#include "devconn/p2p_detail/messages.h"
#include "devconn/p2p_detail/tcp_impl.h"
#include "rudp/context.h"

namespace devconn::p2p_detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using State = ConnectionAttempt::State;

// --- Registry -----------------------------------------------------------------

namespace {

template <class Map>
void eraseFrom(Map& map, typename Map::key_type key, const ConnectionAttempt* attempt) {
  // Several attempts can share a key, such as the same clock or the same pairing, so only the
  // entry that points at this attempt is removed, and at most one.
  auto [first, last] = map.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second.get() == attempt) {
      map.erase(it);
      return;
    }
  }
}

void eraseFrom(std::list<std::shared_ptr<ConnectionAttempt>>& list, const ConnectionAttempt* attempt) {
  // Every entry of the list that points at this attempt is removed.
  list.remove_if([attempt](const auto& a) { return a.get() == attempt; });
}

}  // namespace

// The attempt is taken out of the index of its current state, and only then is its state changed
// and the attempt filed in the index of the new state. Requested is keyed by unique ID and
// Punching by pairing ID, so pairingId() must already hold its value when the attempt moves to
// Punching. States without an index here, such as Opening and Finished, keep the attempt alive
// only through other references.
void Registry::move(const std::shared_ptr<ConnectionAttempt>& attempt, State to) {
  switch (attempt->state()) {
    case State::Pending:
      eraseFrom(pending, attempt.get());
      break;
    case State::Requested:
      eraseFrom(requested, attempt->uniqueId(), attempt.get());
      break;
    case State::Punching:
      eraseFrom(punching, attempt->pairingId(), attempt.get());
      break;
    case State::RelayWait:
      eraseFrom(relayWait, attempt.get());
      break;
    default:
      break;
  }
  // The state is set between the two switches, because the first one needs the old state to find
  // the right index.
  attempt->setState(to);
  switch (to) {
    case State::Pending:
      pending.push_back(attempt);
      break;
    case State::Requested:
      requested.emplace(attempt->uniqueId(), attempt);
      break;
    case State::Punching:
      punching.emplace(attempt->pairingId(), attempt);
      break;
    case State::RelayWait:
      relayWait.push_back(attempt);
      break;
    default:
      break;
  }
}

// --- Base ---------------------------------------------------------------------

ConnectionAttempt::ConnectionAttempt(std::weak_ptr<Manager> client, std::shared_ptr<IoService> io, Callback callback,
                                     std::uint64_t uniqueId, bool relay)
    : client_(std::move(client)),
      io_(std::move(io)),
      callback_(std::move(callback)),
      uniqueId_(uniqueId),
      relay_(relay) {}

ConnectionAttempt::~ConnectionAttempt() {
  if (auto client = client_.lock()) client->sendZeroLookup();
}

void ConnectionAttempt::moveTo(State state) {
  // Without a client there are no indexes, so only the state field changes.
  if (auto client = client_.lock()) {
    client->registry().move(shared_from_this(), state);
  } else {
    state_ = state;
  }
}

std::shared_ptr<Manager> ConnectionAttempt::lockClient(std::unique_lock<std::mutex>& lock) {
  auto client = client_.lock();
  // The client's mutex is locked into `lock` only when the client still exists. Callers return at
  // once on a null result and leave `lock` unlocked.
  if (client) lock = std::unique_lock(client->mutex());
  return client;
}

void ConnectionAttempt::onPeerAddress(std::string_view, std::uint16_t, std::unique_lock<std::mutex>&) {}

void ConnectionAttempt::sendRequest(TcpConnection& link) {
  const auto request = buildConnectRequest(uniqueId_);
  // The attempt is moved to Requested, where it is indexed by unique ID, before the request is
  // queued, so a reply to it can find it there.
  moveTo(State::Requested);
  link.asyncWrite(std::vector<std::uint8_t>(request.begin(), request.end()));
}

void ConnectionAttempt::finish(AttemptStatus status, std::unique_lock<std::mutex>& lock,
                               std::shared_ptr<Connection> connection) {
  // A second finish only releases the mutex, so the callback runs at most once.
  if (state_ == State::Finished) {
    lock.unlock();
    return;
  }
  const auto self = shared_from_this();  // the index may hold the last reference
  // Resources specific to the transport go before the state changes to Finished, which takes the
  // attempt out of every index.
  cleanup();
  if (relayLink_) {
    try {
      relayLink_->close();
    } catch (...) {
    }
    relayLink_.reset();
  }
  moveTo(State::Finished);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly.
  auto callback = std::move(callback_);
  callback_ = nullptr;
  lock.unlock();
  // The callback runs after the mutex is released, so it may call back into the client. With no
  // callback, the connection's one use is released.
  if (callback) {
    callback(status, std::move(connection));
  } else if (connection) {
    connection->releaseUse();
  }
}

// --- Relay --------------------------------------------------------------------

void ConnectionAttempt::takeLink(std::uint32_t clientId, std::shared_ptr<TcpConnection> link) {
  std::unique_lock<std::mutex> lock;
  const auto client = lockClient(lock);
  // A link is accepted only in RelayBound; otherwise it is closed and dropped.
  if (!client || state_ != State::RelayBound) {
    try {
      link->close();
    } catch (...) {
    }
    return;
  }
  relayLink_ = link;
  const auto bind = buildRelayBind(clientId, pairingId_);
  link->asyncWrite(std::vector<std::uint8_t>(bind.begin(), bind.end()),
                   [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                     std::unique_lock<std::mutex> l;
                     if (!self->lockClient(l) || self->state_ != State::RelayBound) return;
                     // The bind message is 12 bytes, so an error or a short write fails the
                     // attempt.
                     if (ec || n != 12) {
                       self->finish(AttemptStatus::failed, l, nullptr);
                       return;
                     }
                     self->readRelayMessage();
                   });
}

// Under the client's mutex, in RelayBound.
void ConnectionAttempt::readRelayMessage() {
  // The header is read first; onRelayMessage reads the rest once the header's type gives the size.
  relayBuffer_.assign(kMessageHeaderSize, 0);
  relayLink_->asyncRead(relayBuffer_.data(), kMessageHeaderSize,
                        [self = shared_from_this()](const boost::system::error_code& ec) {
                          self->onRelayMessage(ec, true);
                        });
}

// The function runs in two phases. With headerOnly set, a type whose message is longer than the
// header causes the rest to be read, and the function runs again with headerOnly false.
void ConnectionAttempt::onRelayMessage(const boost::system::error_code& ec, bool headerOnly) {
  std::unique_lock<std::mutex> lock;
  const auto client = lockClient(lock);
  if (!client || state_ != State::RelayBound) return;
  // The type is read even after an error, but that error is checked in the same test, so the value
  // does not matter then.
  const std::uint32_t type = base::getU32(relayBuffer_.data());
  if (ec || type > kMaxMessageType) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  const std::size_t size = messageSize(type);
  if (headerOnly && size > kMessageHeaderSize) {
    relayBuffer_.resize(size);
    relayLink_->asyncRead(relayBuffer_.data() + kMessageHeaderSize, size - kMessageHeaderSize,
                          [self = shared_from_this()](const boost::system::error_code& result) {
                            self->onRelayMessage(result, false);
                          });
    return;
  }
  // Any message other than RelayReady is skipped by reading the next header.
  if (type != kRelayReady) {
    readRelayMessage();
    return;
  }
  // Bytes the server sent after RelayReady stay buffered for the first receive.
  auto link = std::move(relayLink_);
  // relayLink_ is moved out before finish, so finish does not close the link it hands over.
  link->bindClock(client_, uniqueId());
  finish(AttemptStatus::connected, lock, std::move(link));
}

// --- Resolve-only -------------------------------------------------------------

void ResolveOnlyConnectionAttempt::onPeerFound(const EndpointList&, const EndpointList&, std::uint32_t,
                                               std::unique_lock<std::mutex>& lock) {
  // Any PeerFound answer means the clock is online, and no connection is made.
  finish(AttemptStatus::online, lock, nullptr);
}

void ResolveOnlyConnectionAttempt::sendRequest(TcpConnection& link) {
  const auto lookup = buildLookup(uniqueId());
  // A Lookup is sent instead of a connect request, and the reply is indexed the same way.
  moveTo(State::Requested);
  link.asyncWrite(std::vector<std::uint8_t>(lookup.begin(), lookup.end()));
}

// --- UDP ----------------------------------------------------------------------

struct UdpConnectionAttempt::Timer {
  explicit Timer(asio::io_context& loop) : timer(loop) {}
  asio::steady_timer timer;
};

UdpConnectionAttempt::~UdpConnectionAttempt() {
  // Normally joined by cleanup(); an attempt that never finished stops its
  // handshake here.
  if (handshakeThread_.joinable()) {
    if (rudp_) rudp_->shutdown();
    // When the last reference drops on the handshake thread itself, joining would wait on the
    // current thread, which std::thread rejects, so the thread is detached instead.
    if (handshakeThread_.get_id() == std::this_thread::get_id()) {
      handshakeThread_.detach();
    } else {
      handshakeThread_.join();
    }
  }
}

void UdpConnectionAttempt::onPeerFound(const EndpointList& mainEndpoints, const EndpointList&, std::uint32_t clientId,
                                       std::unique_lock<std::mutex>& lock) {
  // The Punching index is keyed by pairing ID.
  moveTo(State::Punching);
  clientId_ = clientId;
  const auto client = client_.lock();
  if (!client) return;
  try {
    // Each attempt gets its own reliable-UDP context, driven by the client's shared clock. If
    // creating or starting it throws, the attempt fails.
    rudp_ = Rudp::rudp_context::create(io_, client->rudpClock());
    rudp_->start();
    rudp_->setRawHandler([](const std::uint8_t*, std::size_t, const Rudp::Endpoint&) { return false; });
  } catch (...) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  mainEndpoints_ = mainEndpoints;
  announcing_ = true;
  // The first announcement goes out at once, and then one goes out every 2 s.
  armAnnounce(0);
}

void UdpConnectionAttempt::armAnnounce(std::uint32_t ms) {
  if (!announceTimer_) announceTimer_ = std::make_shared<Timer>(io_->eventLoop());
  const auto client = client_.lock();
  const double scale = client ? client->timeScale() : 1.0;
  // The delay is divided by timeScale: 2000 ms at scale 10 gives 200000 µs.
  announceTimer_->timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0 / scale)));
  // The attempt is held weakly, so a pending timer does not keep it alive. The Timer is held
  // strongly, so the timer outlives a reset of announceTimer_.
  announceTimer_->timer.async_wait([weak = std::weak_ptr<ConnectionAttempt>(shared_from_this()),
                                    timer = announceTimer_](const boost::system::error_code& ec) {
    // A canceled wait, from cleanup or onPeerAddress, ends quietly.
    if (ec == asio::error::operation_aborted) return;
    auto base = weak.lock();
    if (!base) return;
    auto self = std::static_pointer_cast<UdpConnectionAttempt>(base);
    std::unique_lock<std::mutex> lock;
    if (!self->lockClient(lock) || !self->announcing_ || !self->rudp_) return;
    // The timer is rearmed first. Each tick sends one announcement to every main endpoint.
    self->armAnnounce(2000);
    const auto announce = buildUdpAnnounce(self->clientId_, self->pairingId());
    for (const auto& e : self->mainEndpoints_) {
      try {
        self->rudp_->sendRaw(e.address, e.port, announce.data(), announce.size());
      } catch (...) {
        // A lost announcement is repeated in 2 s.
      }
    }
  });
  io_->wake();
}

void UdpConnectionAttempt::onPeerAddress(std::string_view addressText, std::uint16_t port,
                                         std::unique_lock<std::mutex>& lock) {
  // Only the first peer address acts, because the state leaves Punching here.
  if (state() != State::Punching) return;
  moveTo(State::Opening);
  announcing_ = false;
  if (announceTimer_) announceTimer_->timer.cancel();
  const auto address = scanLenientAddress(addressText);
  // An unreadable address or a missing context fails the attempt.
  if (!address || !rudp_) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  // The reliable-UDP connect blocks (up to 60 s), so it gets its own thread;
  // it never takes the client's mutex, and stopping rudp ends it.
  handshakeThread_ = std::thread([rudp = rudp_, io = io_, weak = weak_from_this(), address = *address, port] {
    const bool connected = rudp->connect(address, port);
    io->post([weak, connected] {
      if (auto self = weak.lock()) std::static_pointer_cast<UdpConnectionAttempt>(self)->onHandshake(connected);
    });
  });
}

void UdpConnectionAttempt::onHandshake(bool connected) {
  std::unique_lock<std::mutex> lock;
  const auto client = lockClient(lock);
  // A result that arrives after the attempt left Opening, for example after a cancel, is ignored.
  if (!client || state() != State::Opening) return;
  if (!connected) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  // The context moves into the connection, so cleanup in finish no longer shuts it down.
  auto connection = std::make_shared<UdpConnection>(std::move(rudp_));
  rudp_.reset();
  connection->bindClock(client_, uniqueId());
  finish(AttemptStatus::connected, lock, std::move(connection));
}

void UdpConnectionAttempt::cleanup() {
  // shutdown comes before join, so a blocked connect returns and the join does not wait up to 60
  // s.
  if (rudp_) rudp_->shutdown();
  if (handshakeThread_.joinable()) handshakeThread_.join();
  rudp_.reset();
  announcing_ = false;
  if (announceTimer_) announceTimer_->timer.cancel();
}

// --- TCP ----------------------------------------------------------------------

struct TcpConnectionAttempt::Listener {
  explicit Listener(asio::io_context& loop) : acceptor(loop) {}
  tcp::acceptor acceptor;
};

TcpConnectionAttempt::~TcpConnectionAttempt() = default;

namespace {
void closeQuietly(const std::shared_ptr<TcpConnection>& connection) {
  if (!connection) return;
  try {
    connection->close();
  } catch (...) {
  }
}
}  // namespace

void TcpConnectionAttempt::onPeerFound(const EndpointList&, const EndpointList& secondaryEndpoints,
                                       std::uint32_t clientId, std::unique_lock<std::mutex>&) {
  // The TCP path goes straight to Opening and so sits in no index. It first connects to the
  // secondary endpoints to exchange a rendezvous message.
  moveTo(State::Opening);
  clientId_ = clientId;
  rendezvousSocket_ = TcpConnection::create(io_);
  secondaryEndpoints_ = secondaryEndpoints;
  rendezvousSocket_->asyncConnect(
      secondaryEndpoints_,
      [self = shared_from_this()](const boost::system::error_code& ec) {
        std::static_pointer_cast<TcpConnectionAttempt>(self)->onRendezvousConnect(ec);
      },
      true);
}

void TcpConnectionAttempt::onRendezvousConnect(const boost::system::error_code& ec) {
  std::unique_lock<std::mutex> lock;
  if (!lockClient(lock) || state() != State::Opening || !rendezvousSocket_) return;
  if (ec) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  // The rendezvous message is 12 bytes, which the write check below relies on.
  const auto message = buildTcpRendezvous(clientId_, pairingId());
  rendezvousSocket_->asyncWrite(std::vector<std::uint8_t>(message.begin(), message.end()),
                                [self = shared_from_this()](const boost::system::error_code& result, std::size_t n) {
                                  std::static_pointer_cast<TcpConnectionAttempt>(self)->onRendezvousWrite(result, n);
                                });
}

void TcpConnectionAttempt::onRendezvousWrite(const boost::system::error_code& ec, std::size_t n) {
  std::unique_lock<std::mutex> lock;
  if (!lockClient(lock) || state() != State::Opening || !rendezvousSocket_) return;
  // An error or a write short of 12 bytes fails the attempt.
  if (ec || n != 12) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  rendezvousSocket_->asyncRead(peerMessage_.data(), peerMessage_.size(),
                               [self = shared_from_this()](const boost::system::error_code& result) {
                                 std::static_pointer_cast<TcpConnectionAttempt>(self)->onPeerMessage(result);
                               });
}

void TcpConnectionAttempt::onPeerMessage(const boost::system::error_code& ec) {
  std::unique_lock<std::mutex> lock;
  if (!lockClient(lock) || state() != State::Opening || !rendezvousSocket_) return;
  // The peer's address is read from the fixed-size reply. A read error, an unreadable reply or an
  // unknown local endpoint fails the attempt.
  const auto peer = ec ? std::nullopt : readTcpPeerAddress(peerMessage_);
  const auto local = rendezvousSocket_->localEndpoint();
  if (!peer || !local) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  localPort_ = local->port;
  // The rendezvous socket is closed first, so its local port can be bound again below.
  closeQuietly(rendezvousSocket_);
  rendezvousSocket_.reset();

  boost::system::error_code error;
  listener_ = std::make_shared<Listener>(io_->eventLoop());
  auto& acceptor = listener_->acceptor;
  acceptor.open(tcp::v4(), error);
  // Address and port reuse let the acceptor and the outgoing socket share localPort_.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.set_option(ReusePort(true), error);
  if (!error) acceptor.bind(tcp::endpoint(tcp::v4(), localPort_), error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    finish(AttemptStatus::failed, lock, nullptr);
    return;
  }
  peerEndpoint_ = Endpoint{peer->address, peer->port};
  // The attempt accepts on localPort_ and, at the same time, connects out from that port to the
  // peer. Whichever of the two succeeds first finishes the attempt.
  startAccept();
  startOutgoing();
}

void TcpConnectionAttempt::startAccept() {
  acceptedSocket_ = TcpConnection::create(io_);
  // The accepted socket's mutex is held while the accept is started on that socket.
  std::lock_guard socketLock(acceptedSocket_->impl().mutex);
  listener_->acceptor.async_accept(acceptedSocket_->impl().socket,
                                   [self = shared_from_this(), listener = listener_](const boost::system::error_code& ec) {
                                     std::static_pointer_cast<TcpConnectionAttempt>(self)->onAccept(ec);
                                   });
  io_->wake();
}

void TcpConnectionAttempt::startOutgoing() {
  // Each retry first closes the previous outgoing socket.
  closeQuietly(outgoingSocket_);
  outgoingSocket_ = TcpConnection::create(io_);
  outgoingSocket_->asyncConnect(
      {peerEndpoint_},
      [self = shared_from_this()](const boost::system::error_code& ec) {
        std::static_pointer_cast<TcpConnectionAttempt>(self)->onOutgoingConnect(ec);
      },
      true, localPort_);
}

void TcpConnectionAttempt::onAccept(const boost::system::error_code& ec) {
  std::unique_lock<std::mutex> lock;
  if (!lockClient(lock) || state() != State::Opening) return;
  if (ec) {
    // A failed accept is restarted for as long as the listener exists. The attempt does not end on
    // its own.
    if (listener_) startAccept();
    return;
  }
  auto connection = std::move(acceptedSocket_);
  connection->bindClock(client_, uniqueId());
  finish(AttemptStatus::connected, lock, std::move(connection));
}

void TcpConnectionAttempt::onOutgoingConnect(const boost::system::error_code& ec) {
  std::unique_lock<std::mutex> lock;
  if (!lockClient(lock) || state() != State::Opening) return;
  if (ec) {
    // A failed outgoing connect is retried at once. Retrying stops when cleanup has reset
    // outgoingSocket_.
    if (outgoingSocket_) startOutgoing();
    return;
  }
  // The winning socket is moved out, so cleanup in finish closes only the losing one.
  auto connection = std::move(outgoingSocket_);
  connection->bindClock(client_, uniqueId());
  finish(AttemptStatus::connected, lock, std::move(connection));
}

void TcpConnectionAttempt::cleanup() {
  // The acceptor is closed with its error ignored, so cleanup never raises from here.
  if (listener_) {
    boost::system::error_code ignored;
    listener_->acceptor.close(ignored);
    listener_.reset();
  }
  closeQuietly(rendezvousSocket_);
  closeQuietly(acceptedSocket_);
  closeQuietly(outgoingSocket_);
  rendezvousSocket_.reset();
  acceptedSocket_.reset();
  outgoingSocket_.reset();
}

}  // namespace devconn::p2p_detail
