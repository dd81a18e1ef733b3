// SPDX-License-Identifier: GPL-3.0-or-later
#include "server.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "clock_protocol.h"
#include "devconn/p2p_detail/messages.h"

namespace p2p_server {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace clock_net;
namespace msg = devconn::p2p_detail;

namespace {

using Bytes = std::vector<std::uint8_t>;
using SizeOf = std::size_t (*)(std::uint32_t);

// Formats an endpoint as "address:port" for the log.
std::string text(const tcp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }
std::string text(const udp::endpoint& e) { return e.address().to_string() + ":" + std::to_string(e.port()); }

// Tries the manager size table first and falls back to the clock table. The secondary port needs
// both, because the manager's TcpRendezvous and the clock's ClockTcpRendezvous both arrive there.
std::size_t anySize(std::uint32_t type) {
  const std::size_t size = msg::messageSize(type);
  return size != 0 ? size : clockMessageSize(type);
}

// One TCP link: framed reads of whole messages and a queue of whole writes.
// Used on the loop thread only.
struct Link : std::enable_shared_from_this<Link> {
  // Unknown until the first message settles the role. Relay means that no more framed messages are
  // read, because the link now carries raw bytes or only waits.
  enum class Kind { Unknown, Manager, Clock, Relay };
  explicit Link(asio::io_context& loop) : socket(loop), heartbeat(loop) {}

  tcp::socket socket;
  tcp::endpoint remote;
  Kind kind = Kind::Unknown;
  // For a clock link this field holds the clock ID that the server hands out on registration.
  std::uint32_t clientId = 0;  // managers
  std::uint64_t uniqueId = 0;  // clocks
  // Armed only for manager links, by Impl::heartbeat.
  asio::steady_timer heartbeat;
  // The frame being read: first its 4-byte type, then grown to the full size that the type fixes.
  Bytes message;
  // Pending writes in order; the front entry is the one in flight, and its callback gets true on
  // success.
  std::deque<std::pair<Bytes, std::function<void(bool)>>> writes;
  // Becomes false once close() runs; write() then fails at once instead of queueing.
  bool open = true;
  std::function<void(Link&, const Bytes&)> onMessage;
  std::function<void(Link&)> onClose;

  // Reads the 4-byte type, then asks sizeOf for the total size. 0 (an unknown type) closes the
  // link, 4 delivers at once, and otherwise the other size - 4 bytes are read. For example,
  // ClockRegister is 16 bytes, so 12 more are read. Each completion holds a shared_ptr, which
  // keeps the link alive while a read is pending.
  void readNext(SizeOf sizeOf) {
    message.assign(4, 0);
    asio::async_read(socket, asio::buffer(message),
                     [self = shared_from_this(), sizeOf](const boost::system::error_code& ec, std::size_t) {
                       if (ec) return self->close();
                       const std::size_t size = sizeOf(base::getU32(self->message.data()));
                       if (size == 0) return self->close();
                       if (size == 4) return self->deliver(sizeOf);
                       self->message.resize(size);
                       asio::async_read(self->socket, asio::buffer(self->message.data() + 4, size - 4),
                                        [self, sizeOf](const boost::system::error_code& e, std::size_t) {
                                          if (e) return self->close();
                                          self->deliver(sizeOf);
                                        });
                     });
  }

  void deliver(SizeOf sizeOf) {
    // The handler gets a copy of the frame.
    const Bytes m = message;
    if (onMessage) onMessage(*this, m);
    // A link that became a relay, or was closed, reads no more messages.
    if (open && kind != Kind::Relay) readNext(sizeOf);
  }

  // A write is started only when the queue was empty, so at most one async_write is in flight and
  // frames never interleave on the socket.
  void write(Bytes bytes, std::function<void(bool)> done = {}) {
    if (!open) {
      if (done) done(false);
      return;
    }
    writes.emplace_back(std::move(bytes), std::move(done));
    if (writes.size() == 1) writeFront();
  }

  // Each completion pops the front entry and reports its result. An error closes the link;
  // otherwise the next queued frame follows while the link is still open.
  void writeFront() {
    asio::async_write(socket, asio::buffer(writes.front().first),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        auto done = std::move(self->writes.front().second);
                        self->writes.pop_front();
                        if (done) done(!ec);
                        if (ec) return self->close();
                        if (!self->writes.empty() && self->open) self->writeFront();
                      });
  }

  // Idempotent. Shutting the socket down and closing it makes any pending read or write complete
  // with an error. onClose runs once, and clearing both handlers means later completions reach no
  // handler.
  void close() {
    if (!open) return;
    open = false;
    boost::system::error_code ignored;
    heartbeat.cancel();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (onClose) onClose(*this);
    onMessage = nullptr;
    onClose = nullptr;
  }
};

// Copies a fixed-size message built by buildClockMessage into a vector for Link::write.
template <std::size_t N>
Bytes bytes(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// A 44-byte address message (TcpPeerAddress, UdpPeerAddress).
Bytes addressMessage(std::uint32_t type, std::uint32_t field4, const asio::ip::address_v4& address, std::uint16_t port) {
  // Layout: type at 0, field4 at 4, the dotted-decimal address as text from 8 (at most 31
  // characters, so the zero-filled 32-byte field stays terminated), and the port as 32 bits at 40.
  Bytes m(44, 0);
  base::putU32(m.data(), type);
  base::putU32(m.data() + 4, field4);
  const std::string t = address.to_string();
  std::memcpy(m.data() + 8, t.data(), std::min<std::size_t>(t.size(), 31));
  base::putU32(m.data() + 40, port);
  return m;
}

// Copies bytes one way between two links until either side ends.
void pump(const std::shared_ptr<Link>& from, const std::shared_ptr<Link>& to) {
  // A fresh 16 KiB buffer per round. The next read starts only after the write of this chunk
  // completes, so each direction has at most one chunk in flight.
  auto buffer = std::make_shared<Bytes>(16384);
  from->socket.async_read_some(asio::buffer(*buffer), [from, to, buffer](const boost::system::error_code& ec,
                                                                         std::size_t n) {
    // A read error, or a far side that has already closed, ends the relay by closing both links.
    if (ec || !to->open) {
      from->close();
      to->close();
      return;
    }
    // Shrinks the buffer to the bytes actually read, so exactly n bytes are forwarded.
    buffer->resize(n);
    to->write(std::move(*buffer), [from, to](bool ok) {
      if (ok) pump(from, to);
    });
  });
}

}  // namespace

// All state except counters (under statsMutex) and the two atomic flags is touched only on the
// loop thread; the flags can be changed from other threads through setSilent and setNoUdp.
struct Server::Impl {
  explicit Impl(Options o) : options(std::move(o)), silent(options.silent), noUdp(options.noUdp) {}

  // Created by a Lookup or ConnectRequest for a registered clock. link is the requesting manager's
  // link, used as the last resort for UdpPeerAddress, and created drives the 10-minute purge.
  struct Pairing {
    std::uint64_t uniqueId;
    std::uint32_t clientId;
    std::weak_ptr<Link> link;
    std::chrono::steady_clock::time_point created;
  };
  // clock stays empty until the clock's own UDP announcement arrives and gives its endpoint as
  // seen by the server.
  struct UdpPunch {
    std::uint32_t pairingId;
    std::uint32_t clientId;
    udp::endpoint manager;
    std::optional<udp::endpoint> clock;
  };
  // Links waiting for the clock's half hold themselves here: no read of
  // theirs is pending to keep them alive.
  struct TcpPunch {
    std::shared_ptr<Link> manager;
    tcp::endpoint managerEndpoint;
  };

  Options options;
  std::atomic<bool> silent;
  std::atomic<bool> noUdp;
  // Mutable so that the const stats() can lock it.
  mutable std::mutex statsMutex;
  Stats counters;

  // Created afresh by every start, so a restart runs on a new loop.
  std::unique_ptr<asio::io_context> loop;
  // Keeps run() from returning while nothing is pending; stop releases it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  std::optional<tcp::acceptor> mainAcceptor, secondaryAcceptor, clockAcceptor;
  std::optional<udp::socket> udpSocket;
  // One receive buffer and sender endpoint shared by the whole receive loop; onDatagram reads them
  // before the next receive is started.
  std::array<std::uint8_t, 2048> datagram{};
  udp::endpoint sender;

  // Every accepted link, held weakly, so that stop can close them all; expired entries are pruned
  // on each accept.
  std::vector<std::weak_ptr<Link>> links;
  std::map<std::uint32_t, std::weak_ptr<Link>> clients;
  // A manager whose link became a relay logs in again from the same address;
  // answers for its earlier login (UdpPeerAddress) go to the newest one.
  std::map<std::uint32_t, asio::ip::address> clientAddresses;
  // One link per unique ID; a newer registration of the same ID closes and replaces the older
  // link.
  std::map<std::uint64_t, std::shared_ptr<Link>> clocks;
  std::map<std::uint32_t, Pairing> pairings;
  std::map<std::uint32_t, UdpPunch> udpPunches;
  // Keyed by pairing and the manager's UDP endpoint, so that a repeated announcement finds its
  // punch instead of creating a new one.
  std::map<std::pair<std::uint32_t, udp::endpoint>, std::uint32_t> udpPunchByEndpoint;
  std::map<std::uint32_t, TcpPunch> tcpPunches;
  // Manager links waiting for the clock's RelayAccept. They are held strongly because their reads
  // have stopped.
  std::map<std::uint32_t, std::shared_ptr<Link>> relays;
  // 0 is never handed out: it stands for "not logged in" or "no pairing".
  std::uint32_t nextClientId = 1;
  std::uint32_t nextPairingId = 1;
  std::uint32_t nextPunchId = 1;
  std::uint32_t nextClockId = 1;

  void log(const std::string& line) {
    if (options.log) options.log(line);
  }
  template <class F>
  void count(F f) {
    std::lock_guard lock(statsMutex);
    f(counters);
  }
  // Skips 0 on wrap: a counter at 0xFFFFFFFF returns that value and wraps to 0, so the next call
  // sets it to 1 and returns 1.
  static std::uint32_t next(std::uint32_t& counter) {
    if (counter == 0) counter = 1;
    return counter++;
  }

  // --- Start and stop ---------------------------------------------------------

  void start() {
    // The concurrency hint of 1 matches the single thread that runs the loop.
    loop = std::make_unique<asio::io_context>(1);
    // The throwing overload: a bind address that is not dotted-decimal IPv4 makes start throw.
    const auto address = asio::ip::make_address_v4(options.bindAddress);
    auto listen = [&](std::optional<tcp::acceptor>& acceptor, std::uint16_t& port) {
      acceptor.emplace(*loop);
      acceptor->open(tcp::v4());
      acceptor->set_option(tcp::acceptor::reuse_address(true));
      acceptor->bind(tcp::endpoint(address, port));
      acceptor->listen();
      port = acceptor->local_endpoint().port();  // a restart binds the same ports
    };
    listen(mainAcceptor, options.port);
    udpSocket.emplace(*loop);
    udpSocket->open(udp::v4());
    // The UDP socket is bound after the main acceptor has written back its port, so with --port 0
    // UDP and TCP share the port number that TCP was given.
    udpSocket->bind(udp::endpoint(address, options.port));
    // The port is bound and recorded before a refused acceptor is dropped, so LoginReply and
    // ClockRegistered still quote a port number.
    listen(secondaryAcceptor, options.secondaryPort);
    if (options.refuseSecondary) secondaryAcceptor.reset();  // its port now refuses connections
    listen(clockAcceptor, options.clockPort);
    // Clock-port links keep Kind::Unknown until they register or accept a relay; onClockMessage
    // relies on this.
    accept(*mainAcceptor, Link::Kind::Manager);
    if (secondaryAcceptor) accept(*secondaryAcceptor, Link::Kind::Unknown);
    accept(*clockAcceptor, Link::Kind::Clock);
    receiveDatagram();
    // The guard must exist before run() starts, or the loop could return while idle.
    guard.emplace(loop->get_executor());
    thread = std::thread([this] { loop->run(); });
    log("listening on " + options.bindAddress + " main " + std::to_string(options.port) + " (TCP and UDP), secondary " +
        std::to_string(options.secondaryPort) + (options.refuseSecondary ? " (refusing)" : "") + ", clock " +
        std::to_string(options.clockPort));
  }

  // Teardown is posted to the loop thread, which owns all the state, and the caller waits on the
  // promise. stop must therefore not be called from the loop thread. A node that is not started,
  // or is already stopped, returns at once.
  void stop() {
    if (!loop) return;
    std::promise<void> closed;
    asio::post(*loop, [&] {
      // Links are closed before the maps are cleared, so their onClose handlers still find their
      // entries.
      for (auto& weak : links) {
        if (auto link = weak.lock()) link->close();
      }
      boost::system::error_code ignored;
      for (auto* a : {&mainAcceptor, &secondaryAcceptor, &clockAcceptor}) {
        if (*a) (*a)->close(ignored);
      }
      if (udpSocket) udpSocket->close(ignored);
      // Clearing the maps drops the strong references held by clocks, tcpPunches and relays.
      links.clear();
      clients.clear();
      clientAddresses.clear();
      clocks.clear();
      pairings.clear();
      udpPunches.clear();
      udpPunchByEndpoint.clear();
      tcpPunches.clear();
      relays.clear();
      closed.set_value();
    });
    closed.get_future().wait();
    // Everything is closed: the loop runs the aborted completions and ends.
    guard.reset();
    // The sockets and the loop are destroyed only after the loop thread has ended.
    thread.join();
    mainAcceptor.reset();
    secondaryAcceptor.reset();
    clockAcceptor.reset();
    udpSocket.reset();
    loop.reset();
    // Only the clock gauge is reset; the other counters carry over a restart.
    count([](Stats& s) { s.clocks = 0; });
    log("stopped");
  }

  // --- Accepting ----------------------------------------------------------------

  void accept(tcp::acceptor& acceptor, Link::Kind kind) {
    // A new link per accept, kept alive by the handler until it is handed to readNext.
    auto link = std::make_shared<Link>(*loop);
    acceptor.async_accept(link->socket, [this, &acceptor, kind, link](const boost::system::error_code& ec) {
      // An aborted or closed acceptor ends the accept chain; any other error still re-arms below.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        boost::system::error_code e;
        // If the peer is already gone, the error is ignored and remote stays a default endpoint.
        link->remote = link->socket.remote_endpoint(e);
        links.push_back(link);
        std::erase_if(links, [](const auto& w) { return w.expired(); });
        if (kind == Link::Kind::Manager) {
          link->kind = Link::Kind::Manager;
          link->onMessage = [this](Link& l, const Bytes& m) { onManagerMessage(l, m); };
          link->onClose = [this](Link& l) { onManagerClosed(l); };
          // Each port reads with its own size table. A secondary link gets no onClose handler.
          link->readNext(&msg::messageSize);
        } else if (kind == Link::Kind::Clock) {
          link->onMessage = [this](Link& l, const Bytes& m) { onClockMessage(l, m); };
          link->onClose = [this](Link& l) { onClockClosed(l); };
          link->readNext(&clockMessageSize);
        } else {
          link->onMessage = [this](Link& l, const Bytes& m) { onSecondaryMessage(l, m); };
          link->readNext(&anySize);
        }
      }
      accept(acceptor, kind);
    });
  }

  // --- Managers -----------------------------------------------------------------

  void onManagerMessage(Link& link, const Bytes& m) {
    const std::uint32_t type = base::getU32(m.data());
    switch (type) {
      case msg::kLogin: {
        // A second Login on the same link is ignored.
        if (link.clientId != 0) break;  // one login per link
        link.clientId = next(nextClientId);
        clients[link.clientId] = link.weak_from_this();
        clientAddresses[link.clientId] = link.remote.address();
        count([](Stats& s) { ++s.logins; });
        // The body carries the address the manager claims for itself (32 bytes from 4) and a port
        // at 36; both are only logged, beside the real remote endpoint. strnlen keeps an
        // unterminated field within bounds.
        const char* address = reinterpret_cast<const char*>(m.data() + 4);
        log("login: client " + std::to_string(link.clientId) + " from " + text(link.remote) + " (says " +
            std::string(address, strnlen(address, 32)) + ":" + std::to_string(base::getU32(m.data() + 36)) + ")");
        // LoginReply: the secondary port at 4 and the new client ID at 44, all other bytes zero;
        // the heartbeat starts with it.
        Bytes reply(48, 0);
        base::putU32(reply.data(), msg::kLoginReply);
        base::putU32(reply.data() + 4, options.secondaryPort);
        base::putU32(reply.data() + 44, link.clientId);
        link.write(std::move(reply));
        heartbeat(link.shared_from_this());
        break;
      }
      case msg::kConnectRequest:
      case msg::kLookup: {
        if (link.clientId == 0) break;
        // Low word at 4, high word at 8. With 0x89ABCDEF at 4 and 0x01234567 at 8, the ID is
        // 0x0123456789ABCDEF, logged as "01234567-89ABCDEF".
        const std::uint64_t id = std::uint64_t{base::getU32(m.data() + 4)} | (std::uint64_t{base::getU32(m.data() + 8)} << 32);
        const bool lookup = type == msg::kLookup;
        // A Lookup for ID 0 is only a notice: it is logged, with no counter and no reply.
        if (lookup && id == 0) {
          log("client " + std::to_string(link.clientId) + ": a connection or attempt ended");
          break;
        }
        count([lookup](Stats& s) { ++(lookup ? s.lookups : s.connectRequests); });
        const bool known = clocks.count(id) != 0;
        std::uint32_t pairingId = 0;
        if (known) {
          pairingId = next(nextPairingId);
          // Pairings older than ten minutes are dropped only here, when a new one is made.
          purgePairings();
          pairings[pairingId] = Pairing{id, link.clientId, link.weak_from_this(), std::chrono::steady_clock::now()};
        }
        log(std::string(lookup ? "lookup" : "connect request") + ": client " + std::to_string(link.clientId) +
            ", clock " + hex(id) + (known ? ", pairing " + std::to_string(pairingId) : ", unknown"));
        // An unknown clock gets PeerFound with pairing 0 unless --unknown-silent is set.
        if (!known && options.unknownSilent) break;
        // PeerFound: the pairing at 40 and the unique ID low and high at 44 and 48; the rest stays
        // zero.
        Bytes found(116, 0);
        base::putU32(found.data(), msg::kPeerFound);
        base::putU32(found.data() + 40, pairingId);
        base::putU32(found.data() + 44, static_cast<std::uint32_t>(id));
        base::putU32(found.data() + 48, static_cast<std::uint32_t>(id >> 32));
        link.write(std::move(found));
        break;
      }
      // No login is needed: a fresh link can bind as a relay. The client ID is at 4 and the
      // pairing at 8.
      case msg::kRelayBind:
        onRelayBind(link, base::getU32(m.data() + 4), base::getU32(m.data() + 8));
        break;
      default:
        break;  // Heartbeat and anything else: nothing to do
    }
  }

  // High word first, as "%08X-%08X"; the 17 characters and the NUL fit in 20 bytes.
  static std::string hex(std::uint64_t id) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%08X-%08X", static_cast<unsigned>(id >> 32), static_cast<unsigned>(id));
    return buffer;
  }

  void purgePairings() {
    const auto cutoff = std::chrono::steady_clock::now() - std::chrono::minutes(10);
    std::erase_if(pairings, [&](const auto& p) { return p.second.created < cutoff; });
  }

  // Re-arms itself every heartbeatMs and holds only a weak pointer, so a closed link is not kept
  // alive. It stops once the link closes or turns into a relay. While silent, the timer keeps
  // running but sends nothing, so setSilent(false) resumes heartbeats without a new login.
  void heartbeat(const std::shared_ptr<Link>& link) {
    link->heartbeat.expires_after(std::chrono::milliseconds(options.heartbeatMs));
    link->heartbeat.async_wait([this, weak = std::weak_ptr<Link>(link)](const boost::system::error_code& ec) {
      auto l = weak.lock();
      if (ec || !l || !l->open || l->kind != Link::Kind::Manager) return;
      if (!silent) {
        // A heartbeat is a bare 4-byte frame of type 0.
        l->write(Bytes(4, 0));
        count([](Stats& s) { ++s.heartbeatsSent; });
      }
      heartbeat(l);
    });
  }

  void onManagerClosed(Link& link) {
    if (link.clientId != 0) {
      auto it = clients.find(link.clientId);
      // The entry is removed only if it still points at this link.
      if (it != clients.end() && it->second.lock().get() == &link) clients.erase(it);
      // When a link turns into a relay it keeps its address entry, so a later login from the same
      // address can be given UdpPeerAddress answers for this client ID.
      if (link.kind == Link::Kind::Manager) clientAddresses.erase(link.clientId);
      if (link.kind == Link::Kind::Manager) log("client " + std::to_string(link.clientId) + " disconnected");
    }
  }

  // The relay is found by its pairing; the client ID quoted may be that of an
  // earlier login of the same manager.
  void onRelayBind(Link& link, std::uint32_t clientId, std::uint32_t pairingId) {
    // Pairing to clock: either one missing closes the link.
    const auto pairing = pairings.find(pairingId);
    const auto clock = pairing == pairings.end() ? clocks.end() : clocks.find(pairing->second.uniqueId);
    if (clock == clocks.end()) {
      log("relay bind: unknown pairing " + std::to_string(pairingId) + ", closing the link");
      link.close();
      return;
    }
    // Relay stops further reads, the heartbeat is cancelled, and the manager bookkeeping is
    // removed as if the link had closed.
    link.kind = Link::Kind::Relay;
    link.heartbeat.cancel();
    onManagerClosed(link);
    // Relay IDs come from the same counter as punch IDs.
    const std::uint32_t relayId = next(nextPunchId);
    std::erase_if(relays, [](const auto& r) { return !r.second->open; });
    relays[relayId] = link.shared_from_this();
    count([](Stats& s) { ++s.relays; });
    log("relay bind: pairing " + std::to_string(pairingId) + " (client " + std::to_string(clientId) + "), relay " +
        std::to_string(relayId) + " to clock " + hex(clock->first));
    // The clock is told over its control link; it answers with ClockRelayAccept on a new link to
    // the clock port, which onClockMessage pairs with this one.
    clock->second->write(bytes(buildClockMessage<8>(kRelayOpen, relayId)));
  }

  // --- Secondary port ---------------------------------------------------------

  void onSecondaryMessage(Link& link, const Bytes& m) {
    const std::uint32_t type = base::getU32(m.data());
    // The manager's TcpRendezvous is 12 bytes, with the pairing at 8.
    if (type == msg::kTcpRendezvous && m.size() == 12) {
      const std::uint32_t pairingId = base::getU32(m.data() + 8);
      const auto pairing = pairings.find(pairingId);
      const auto clock = pairing == pairings.end() ? clocks.end() : clocks.find(pairing->second.uniqueId);
      if (clock == clocks.end()) {
        log("tcp rendezvous: unknown pairing " + std::to_string(pairingId));
        link.close();
        return;
      }
      const std::uint32_t punchId = next(nextPunchId);
      // Punches whose manager link has closed are pruned before a new one is stored.
      std::erase_if(tcpPunches, [](const auto& p) { return !p.second.manager->open; });
      tcpPunches[punchId] = TcpPunch{link.shared_from_this(), link.remote};
      link.kind = Link::Kind::Relay;  // reads nothing more
      count([](Stats& s) { ++s.tcpRendezvous; });
      log("tcp rendezvous: pairing " + std::to_string(pairingId) + " from " + text(link.remote) + ", punch " +
          std::to_string(punchId));
      clock->second->write(bytes(buildClockMessage<8>(kTcpPunch, punchId)));
      return;
    }
    // The clock's half, with the punch ID at 8; a punch is used only once.
    if (type == kClockTcpRendezvous) {
      const auto punch = tcpPunches.find(base::getU32(m.data() + 8));
      auto manager = punch == tcpPunches.end() ? nullptr : punch->second.manager;
      if (!manager || !manager->open) {
        link.close();
        return;
      }
      const tcp::endpoint managerEndpoint = punch->second.managerEndpoint;
      tcpPunches.erase(punch);
      log("tcp rendezvous: clock at " + text(link.remote) + " meets manager at " + text(managerEndpoint));
      // Each side is closed once its TcpPeerAddress write finishes, whether it succeeded or not;
      // the server's part ends there.
      auto closeAfter = [](std::shared_ptr<Link> l) { return [l](bool) { l->close(); }; };
      // Each side gets the other's public endpoint as the server saw it on its secondary-port
      // connection.
      manager->write(addressMessage(msg::kTcpPeerAddress, 0, link.remote.address().to_v4(), link.remote.port()),
                     closeAfter(manager));
      link.kind = Link::Kind::Relay;
      link.write(addressMessage(msg::kTcpPeerAddress, 0, managerEndpoint.address().to_v4(), managerEndpoint.port()),
                 closeAfter(link.shared_from_this()));
      return;
    }
    // Any other message on the secondary port closes the link.
    link.close();
  }

  // --- UDP ----------------------------------------------------------------------

  void receiveDatagram() {
    // Only 12-byte datagrams are handled; others are dropped and the loop re-arms. The loop ends
    // once the socket is closed or reset by stop.
    udpSocket->async_receive_from(asio::buffer(datagram), sender,
                                  [this](const boost::system::error_code& ec, std::size_t n) {
                                    if (ec == asio::error::operation_aborted || !udpSocket || !udpSocket->is_open()) return;
                                    if (!ec && n == 12) onDatagram();
                                    receiveDatagram();
                                  });
  }

  void onDatagram() {
    const std::uint32_t type = base::getU32(datagram.data());
    // For the manager's UdpAnnounce, a is the client ID and b the pairing; for the clock's
    // announcement, b is the punch ID.
    const std::uint32_t a = base::getU32(datagram.data() + 4);
    const std::uint32_t b = base::getU32(datagram.data() + 8);
    if (type == msg::kUdpAnnounce) {
      // Only the manager's announcements are ignored under --no-udp; the clock's are still
      // handled.
      if (noUdp) return;
      const auto pairing = pairings.find(b);
      if (pairing == pairings.end()) return;
      const auto key = std::make_pair(b, sender);
      const auto known = udpPunchByEndpoint.find(key);
      if (known != udpPunchByEndpoint.end()) {
        // A repeated announcement: the answer may have gone to a link that
        // failed since, so give it again.
        auto& punch = udpPunches[known->second];
        // The punch takes the client ID of the latest announcement, and the peer address is sent
        // again if the clock's endpoint is already known.
        punch.clientId = a;
        if (punch.clock) sendUdpPeerAddress(punch);
        return;
      }
      const auto clock = clocks.find(pairing->second.uniqueId);
      if (clock == clocks.end()) return;
      const std::uint32_t punchId = next(nextPunchId);
      // The manager's endpoint is the datagram's source as the server sees it; the clock's is not
      // known yet.
      udpPunches[punchId] = UdpPunch{b, a, sender, std::nullopt};
      udpPunchByEndpoint[key] = punchId;
      count([](Stats& s) { ++s.udpPunches; });
      log("udp announce: client " + std::to_string(a) + ", pairing " + std::to_string(b) + " from " + text(sender) +
          ", punch " + std::to_string(punchId));
      // UdpPunch: the punch ID, the manager's IPv4 address as a 32-bit integer from to_uint, and
      // its port.
      clock->second->write(bytes(buildClockMessage<16>(kUdpPunch, punchId, sender.address().to_v4().to_uint(),
                                                       sender.port())));
      return;
    }
    if (type == kClockUdpAnnounce) {
      const auto punch = udpPunches.find(b);
      if (punch == udpPunches.end()) return;
      // Only the first clock announcement records its endpoint and sends the address to the
      // manager.
      if (!punch->second.clock) {
        punch->second.clock = sender;
        log("udp punch " + std::to_string(b) + ": clock at " + text(sender) + ", manager at " +
            text(punch->second.manager));
        sendUdpPeerAddress(punch->second);
      }
      const auto pairing = pairings.find(punch->second.pairingId);
      if (pairing == pairings.end()) return;
      const auto clock = clocks.find(pairing->second.uniqueId);
      // Every clock announcement, first or repeated, gets a UdpPunchGo, so a clock that retries is
      // answered each time.
      if (clock != clocks.end()) clock->second->write(bytes(buildClockMessage<8>(kUdpPunchGo, b)));
    }
  }

  // Needs punch.clock to be set, which both callers check. The link is chosen in order: the live
  // link of punch.clientId; otherwise the highest live client ID above it from the same address
  // (client 3 became a relay and logged in again as 5, so 5 gets it); otherwise the pairing's
  // original link. Nothing is sent unless the result is an open manager link.
  void sendUdpPeerAddress(const UdpPunch& punch) {
    std::shared_ptr<Link> link;
    if (const auto it = clients.find(punch.clientId); it != clients.end()) link = it->second.lock();
    const auto address = clientAddresses.find(punch.clientId);
    if (!link && address != clientAddresses.end()) {
      for (auto it = clients.rbegin(); it != clients.rend() && !link; ++it) {
        const auto a = clientAddresses.find(it->first);
        if (it->first > punch.clientId && a != clientAddresses.end() && a->second == address->second) {
          link = it->second.lock();
        }
      }
    }
    if (!link) {
      if (const auto p = pairings.find(punch.pairingId); p != pairings.end()) link = p->second.link.lock();
    }
    if (!link || !link->open || link->kind != Link::Kind::Manager) return;
    link->write(addressMessage(msg::kUdpPeerAddress, punch.pairingId, punch.clock->address().to_v4(),
                               punch.clock->port()));
  }

  // --- Clocks -------------------------------------------------------------------

  void onClockMessage(Link& link, const Bytes& m) {
    const std::uint32_t type = base::getU32(m.data());
    // Registration is accepted only on a link of kind Unknown; a repeated Register on a registered
    // clock falls to the end and is ignored.
    if (type == kClockRegister && link.kind == Link::Kind::Unknown) {
      const std::uint64_t id = std::uint64_t{base::getU32(m.data() + 4)} | (std::uint64_t{base::getU32(m.data() + 8)} << 32);
      link.kind = Link::Kind::Clock;
      link.uniqueId = id;
      auto& slot = clocks[id];
      if (slot && slot.get() != &link) {
        auto old = std::move(slot);
        // The old link's onClose is cleared, so its close neither logs a disconnect nor touches
        // the entry that now belongs to the new link.
        old->onClose = nullptr;
        old->close();
      }
      slot = link.shared_from_this();
      // Clock IDs come from a counter of their own and are kept in clientId.
      link.clientId = next(nextClockId);
      count([this](Stats& s) { s.clocks = clocks.size(); });
      log("clock " + hex(id) + " registered from " + text(link.remote));
      // ClockRegistered: the clock ID, the main port (where UDP announcements go) and the
      // secondary port (for the TCP rendezvous).
      link.write(bytes(buildClockMessage<16>(kClockRegistered, link.clientId, options.port, options.secondaryPort)));
      return;
    }
    // The relay entry is used once: it is removed even when its manager link has already closed.
    if (type == kClockRelayAccept && link.kind == Link::Kind::Unknown) {
      const auto relay = relays.find(base::getU32(m.data() + 8));
      auto manager = relay == relays.end() ? nullptr : relay->second;
      if (relay != relays.end()) relays.erase(relay);
      if (!manager || !manager->open) {
        link.close();
        return;
      }
      link.kind = Link::Kind::Relay;
      // A relay link is not a registered clock, so its close must not run onClockClosed.
      link.onClose = nullptr;
      log("relay ready: manager " + text(manager->remote) + " <-> clock " + text(link.remote));
      // RelayReady is queued before either pump writes, so the manager receives it before any
      // bytes from the clock.
      Bytes ready(12, 0);
      base::putU32(ready.data(), msg::kRelayReady);
      manager->write(std::move(ready));
      auto clockLink = link.shared_from_this();
      pump(manager, clockLink);
      pump(clockLink, manager);
      return;
    }
    // A registered clock's other messages are ignored; an unregistered link that sends anything
    // else is closed.
    if (link.kind != Link::Kind::Clock) link.close();
  }

  void onClockClosed(Link& link) {
    // Relay links and links that never registered have nothing to remove.
    if (link.kind != Link::Kind::Clock) return;
    const auto it = clocks.find(link.uniqueId);
    if (it != clocks.end() && it->second.get() == &link) {
      clocks.erase(it);
      log("clock " + hex(link.uniqueId) + " disconnected");
    }
    count([this](Stats& s) { s.clocks = clocks.size(); });
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Harmless when the server was never started or is already stopped, since stop returns at once
// without a loop.
Server::~Server() { stop(); }
void Server::start() {
  // Ignored while the server is running.
  if (!impl_->loop) impl_->start();
}
void Server::stop() { impl_->stop(); }
// Drops every link and all pairings and punches; the ports stay the same because the bound numbers
// were written back into the options.
void Server::restart() {
  stop();
  start();
}
// After start, these are the bound ports, including any picked by the system for a requested 0.
std::uint16_t Server::port() const { return impl_->options.port; }
std::uint16_t Server::secondaryPort() const { return impl_->options.secondaryPort; }
std::uint16_t Server::clockPort() const { return impl_->options.clockPort; }
// Returns a copy taken under the lock, so it can be called from any thread.
Stats Server::stats() const {
  std::lock_guard lock(impl_->statsMutex);
  return impl_->counters;
}
// The flag is read on the loop thread at the next heartbeat tick, so the change takes effect
// without a restart.
void Server::setSilent(bool silent) { impl_->silent = silent; }
void Server::setNoUdp(bool noUdp) { impl_->noUdp = noUdp; }

}  // namespace p2p_server
