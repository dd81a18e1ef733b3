// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p.h"

#include "devconn/p2p_detail/attempt.h"
#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/manager.h"

namespace devconn {

using namespace p2p_detail;

// Only copies of P2pManager share the Handle. Its destructor stops the manager when the last copy
// goes, while attempts holding the Manager pointer itself keep that object alive.
struct P2pManager::Handle {
  explicit Handle(std::shared_ptr<Manager> m) : manager(std::move(m)) {}
  ~Handle() { manager->stop(); }
  std::shared_ptr<Manager> manager;
};

P2pManager::P2pManager(std::shared_ptr<IoService> io, std::string serverHost, std::string serverPort,
                       double timeScale)
    : handle_(std::make_shared<Handle>(Manager::create(std::move(io), std::move(serverHost), std::move(serverPort),
                                                       timeScale))) {}

std::shared_ptr<IoService> startIoService() { return IoService::create(); }

std::string P2pManager::server() const {
  const auto& manager = client();
  // A P2pManager with no client yields an empty string; otherwise the result is host and port
  // joined by ':'.
  return manager ? manager->serverHost() + ":" + manager->serverPort() : std::string();
}

const std::shared_ptr<Manager>& P2pManager::client() const {
  // A reference is returned, so an empty P2pManager needs a static empty pointer rather than a
  // temporary.
  static const std::shared_ptr<Manager> none;
  return handle_ ? handle_->manager : none;
}

P2pConnection::P2pConnection(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

// A copy adds one use, so each P2pConnection releases exactly one use in reset.
P2pConnection::P2pConnection(const P2pConnection& other) : connection_(other.connection_) {
  if (connection_) connection_->addUse();
}

// The argument is already a copy or a moved value, so swapping hands the old connection to
// `other`, whose destructor releases that use.
P2pConnection& P2pConnection::operator=(P2pConnection other) noexcept {
  std::swap(connection_, other.connection_);
  return *this;
}

P2pConnection::~P2pConnection() { reset(); }

void P2pConnection::reset() {
  // connection_ is moved out first, so it is empty before releaseUse, and a second reset does
  // nothing.
  if (auto connection = std::move(connection_)) connection->releaseUse();
}

P2pConnectionAttempt::P2pConnectionAttempt(const P2pManager& client, std::uint32_t uniqueIdLow,
                                           std::uint32_t uniqueIdHigh, Options options, Callback callback) {
  const auto& manager = client.client();
  if (!manager) return;
  // The two halves are joined high first: high 0x0123ABCD and low 0x89ABCDEF give
  // 0x0123ABCD89ABCDEF.
  const std::uint64_t uniqueId = (std::uint64_t{uniqueIdHigh} << 32) | uniqueIdLow;
  ConnectionAttempt::Callback inner;
  if (callback) {
    // AttemptStatus is cast to Status by value, so both enums must share their numbers. The
    // P2pConnection takes over the use the attempt hands out.
    inner = [callback = std::move(callback)](AttemptStatus status, std::shared_ptr<Connection> connection) {
      callback(static_cast<Status>(status), P2pConnection(std::move(connection)));
    };
  }
  std::shared_ptr<ConnectionAttempt> attempt;
  // resolveOnly wins over transport and always passes false for relay.
  if (options.resolveOnly) {
    attempt = std::make_shared<ResolveOnlyConnectionAttempt>(manager, manager->ioService(), std::move(inner), uniqueId,
                                                             false);
  } else if (options.transport == 0) {
    attempt = std::make_shared<TcpConnectionAttempt>(manager, manager->ioService(), std::move(inner), uniqueId,
                                                     options.relay);
  } else if (options.transport == 1) {
    attempt = std::make_shared<UdpConnectionAttempt>(manager, manager->ioService(), std::move(inner), uniqueId,
                                                     options.relay);
  } else {
    // In this case client_ and attempt_ stay empty, so no cancel happens later.
    return;
  }
  attempt->setEndsWhenUnknown(options.endWhenUnknown);
  client_ = manager;
  attempt_ = attempt;
  // The handle's fields are set before the attempt is registered, so a reset after this point can
  // always cancel it.
  manager->addAttempt(attempt);
}

P2pConnectionAttempt& P2pConnectionAttempt::operator=(P2pConnectionAttempt&& other) noexcept {
  if (this != &other) {
    // Any attempt this handle already owns is canceled before the other one's is taken over.
    reset();
    client_ = std::move(other.client_);
    attempt_ = std::move(other.attempt_);
  }
  return *this;
}

P2pConnectionAttempt::~P2pConnectionAttempt() { reset(); }

void P2pConnectionAttempt::reset() {
  // The attempt is canceled only when both pointers are set. Both are cleared in every case, so
  // reset can be called again safely.
  if (client_ && attempt_) client_->cancelAttempt(std::move(attempt_));
  client_.reset();
  attempt_.reset();
}

}  // namespace devconn
