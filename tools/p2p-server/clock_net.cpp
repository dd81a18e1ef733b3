// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock_net.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cctype>
#include <string>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "clock_protocol.h"
#include "devconn/p2p_detail/connection.h"
#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p_detail/messages.h"
#include "devconn/p2p_detail/tcp_impl.h"
#include "rudp/clock.h"
#include "rudp/context.h"

namespace clock_net {

namespace asio = boost::asio;
using asio::ip::tcp;
using devconn::p2p_detail::Endpoint;
using devconn::p2p_detail::IoService;
using devconn::p2p_detail::TcpConnection;
using devconn::p2p_detail::UdpConnection;

namespace {

// Both UDP and TCP punching give up after this long without a go-ahead or a connection.
constexpr auto kPunchGiveUp = std::chrono::seconds(20);

// Runs `f` on the I/O thread and waits for it.
void onLoop(IoService& io, std::function<void()> f) {
  // The promise is shared so that the posted handler can still signal after the caller's stack
  // frame has only a future to wait on.
  auto done = std::make_shared<std::promise<void>>();
  io.post([f = std::move(f), done] {
    f();
    done->set_value();
  });
  done->get_future().wait();
}

bool connectBlocking(const std::shared_ptr<TcpConnection>& link, Endpoint to, bool reuse = false) {
  auto result = std::make_shared<std::promise<bool>>();
  // Blocks until the asynchronous connect completes. reuse is passed through to asyncConnect and
  // is true for the TCP rendezvous, whose local port is used again later.
  link->asyncConnect({to}, [result](const boost::system::error_code& ec) { result->set_value(!ec); }, reuse);
  return result->get_future().get();
}

void closeQuietly(devconn::p2p_detail::Connection* c) {
  // Exceptions from close are swallowed, so cleanup carries on whatever close throws.
  if (!c) return;
  try {
    c->close();
  } catch (...) {
  }
}

// The clock's end of an impaired direct path: two sockets between the
// clock's reliable-UDP socket and the world. What the world sends to the
// outer socket goes on to the clock from the inner one; what the clock sends
// to the inner socket goes on from the outer one to the manager (as last
// heard of). Each datagram is lost or delayed on the way. Everything runs
// on the I/O thread.
class ImpairedPath : public std::enable_shared_from_this<ImpairedPath> {
 public:
  using udp = asio::ip::udp;

  // The inner socket is bound to an ephemeral loopback port and the outer one to an ephemeral port
  // on any address. The seed makes the loss pattern repeatable.
  ImpairedPath(asio::io_context& loop, std::uint16_t clockPort, Endpoint manager, const Impairment& impairment)
      : inner_(loop, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        outer_(loop, udp::endpoint(asio::ip::address_v4::any(), 0)),
        clock_(asio::ip::address_v4::loopback(), clockPort),
        manager_(asio::ip::address_v4(manager.address), manager.port),
        impairment_(impairment),
        random_(impairment.seed) {}

  void start() {
    // Each receive loop holds a shared pointer to the path, so the path lives until close ends
    // both loops with an aborted receive.
    receive(inner_, true);
    receive(outer_, false);
  }
  std::uint16_t innerPort() const { return inner_.socket.local_endpoint().port(); }
  // The server's announcement, from the outer socket: the manager is told
  // the path's endpoint as the clock's.
  void announce(Endpoint to, const std::uint8_t* bytes, std::size_t length) {
    // Errors are ignored, because udpSession keeps announcing until the go-ahead or the give-up
    // time.
    boost::system::error_code ignored;
    outer_.socket.send_to(asio::buffer(bytes, length), udp::endpoint(asio::ip::address_v4(to.address), to.port), 0,
                          ignored);
  }
  void close() {
    boost::system::error_code ignored;
    inner_.socket.close(ignored);
    outer_.socket.close(ignored);
  }

 private:
  struct Side {
    Side(asio::io_context& loop, const udp::endpoint& at) : socket(loop, at) {}
    udp::socket socket;
    std::array<std::uint8_t, 65536> buffer{};
    udp::endpoint sender;
  };

  void receive(Side& side, bool fromClock) {
    side.socket.async_receive_from(
        asio::buffer(side.buffer), side.sender,
        [self = shared_from_this(), &side, fromClock](const boost::system::error_code& ec, std::size_t n) {
          // Once the socket is closed the loop ends. Other receive errors are skipped and the
          // receive is armed again.
          if (ec == asio::error::operation_aborted || !side.socket.is_open()) return;
          if (!ec) {
            if (fromClock) {
              // Only datagrams from the clock's own socket go out to the manager. On the outer
              // side any sender becomes the manager, so replies follow whoever wrote last.
              if (side.sender == self->clock_) self->forward(self->outer_, self->manager_, side.buffer.data(), n);
            } else {
              self->manager_ = side.sender;
              self->forward(self->inner_, self->clock_, side.buffer.data(), n);
            }
          }
          self->receive(side, fromClock);
        });
  }

  void forward(Side& via, const udp::endpoint& to, const std::uint8_t* data, std::size_t n) {
    // Loss is drawn per datagram; with loss 0.1 roughly one in ten is dropped. Survivors are
    // copied and sent after the fixed delay.
    if (std::uniform_real_distribution<double>(0, 1)(random_) < impairment_.loss) return;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + n);
    auto timer = std::make_shared<asio::steady_timer>(via.socket.get_executor(), impairment_.delay);
    // The handler's captures keep the timer and bytes alive. If the path closes before the delay
    // ends, the datagram is dropped.
    timer->async_wait([self = shared_from_this(), &via, to, bytes, timer](const boost::system::error_code& ec) {
      if (ec || !via.socket.is_open()) return;
      boost::system::error_code ignored;
      via.socket.send_to(asio::buffer(*bytes), to, 0, ignored);
    });
  }

  Side inner_, outer_;
  const udp::endpoint clock_;  // the clock's reliable-UDP socket
  udp::endpoint manager_;
  const Impairment impairment_;
  std::mt19937 random_;
};

}  // namespace

struct ClockNode::Impl : std::enable_shared_from_this<Impl> {
  Impl(ClockOptions o, Service s, std::shared_ptr<IoService> i)
      : options(std::move(o)), service(std::move(s)), io(i ? std::move(i) : IoService::create()) {
    // serverHost must be a dotted IPv4 address; make_address_v4 throws otherwise.
    server = asio::ip::make_address_v4(options.serverHost).to_uint();
    // A time scale of exactly 1 uses the system clock for reliable UDP; any other value uses a
    // scaled clock.
    rudpClock = options.timeScale == 1.0 ? Rudp::systemClock() : Rudp::scaledClock(options.timeScale);
  }

  // The session thread sets done under the mutex when its body returns, after clearing abort.
  // abort is what stop calls to unblock a running body.
  struct Session {
    std::thread thread;
    bool done = false;
    std::function<void()> abort;
  };

  ClockOptions options;
  Service service;
  std::shared_ptr<IoService> io;
  std::uint32_t server = 0;
  std::shared_ptr<Rudp::Clock> rudpClock;

  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopped = false;
  bool isRegistered = false;
  std::uint32_t clockId = 0;
  std::uint16_t udpPort = 0;
  std::uint16_t secondaryPort = 0;
  // Holds the punch ids the server has given the go-ahead for. udpSession waits on cv for its own
  // id and removes it.
  std::set<std::uint32_t> punchGo;
  // The current control link. fail compares against it, so a failure from a replaced link is
  // ignored.
  std::shared_ptr<TcpConnection> control;
  std::unique_ptr<asio::steady_timer> reconnectTimer;  // I/O thread
  // header holds each message's 4-byte type until its full size is known. message is reused for
  // every read, and handle finishes with it before the next header is read.
  std::array<std::uint8_t, 4> header{};
  std::vector<std::uint8_t> message;
  std::map<int, Session> sessions;
  int nextSession = 0;
  // started counts every session ever started; nextSession supplies the map keys.
  int started = 0;

  void log(const std::string& line) {
    if (options.log) options.log(line);
  }

  // --- Control link (I/O thread) ----------------------------------------------

  void connect() {
    // A stopped node does not connect. Otherwise the link becomes the control link before its
    // connect completes, so fail can recognize it.
    auto link = TcpConnection::create(io);
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      control = link;
    }
    link->asyncConnect({Endpoint{server, options.clockPort}},
                       [self = shared_from_this(), link](const boost::system::error_code& ec) {
                         if (ec) return self->fail(link, "cannot reach the server: " + ec.message());
                         // Registration sends the 64-bit unique id as two 32-bit words, low half
                         // first.
                         const auto reg = buildClockMessage<16>(kClockRegister, static_cast<std::uint32_t>(self->options.uniqueId),
                                                                static_cast<std::uint32_t>(self->options.uniqueId >> 32));
                         link->asyncWrite(std::vector<std::uint8_t>(reg.begin(), reg.end()));
                         self->readHeader(link);
                       });
  }

  void readHeader(const std::shared_ptr<TcpConnection>& link) {
    link->asyncRead(header.data(), 4, [self = shared_from_this(), link](const boost::system::error_code& ec) {
      if (ec) return self->fail(link, "server link ended");
      // The header's type decides the full message size. A size of zero means an unknown type and
      // ends the link.
      const std::size_t size = clockMessageSize(base::getU32(self->header.data()));
      if (size == 0) return self->fail(link, "unknown message from the server");
      self->message.assign(size, 0);
      std::copy(self->header.begin(), self->header.end(), self->message.begin());
      link->asyncRead(self->message.data() + 4, size - 4, [self, link](const boost::system::error_code& e) {
        if (e) return self->fail(link, "server link ended");
        self->handle(self->message);
        self->readHeader(link);
      });
    });
  }

  void fail(const std::shared_ptr<TcpConnection>& link, const std::string& why) {
    std::unique_lock lock(mutex);
    // Only the current control link schedules a reconnect, and a stopped node never does.
    if (control != link) return;
    control.reset();
    isRegistered = false;
    if (stopped) return;
    lock.unlock();
    log(why + "; reconnecting in " + std::to_string(options.reconnectMs) + " ms");
    closeQuietly(link.get());
    // The reconnect timer is created on first use and reused. stop cancels it, and a cancelled
    // wait does not reconnect.
    if (!reconnectTimer) reconnectTimer = std::make_unique<asio::steady_timer>(io->eventLoop());
    reconnectTimer->expires_after(std::chrono::milliseconds(options.reconnectMs));
    reconnectTimer->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->connect();
    });
  }

  void handle(const std::vector<std::uint8_t>& m) {
    const std::uint32_t type = base::getU32(m.data());
    const std::uint32_t a = base::getU32(m.data() + 4);
    switch (type) {
      case kClockRegistered: {
        std::lock_guard lock(mutex);
        clockId = a;
        // The registered message carries the clock id and the server's UDP and secondary TCP ports
        // as 32-bit words, cut to 16 bits. Setting the flag wakes waitRegistered.
        udpPort = static_cast<std::uint16_t>(base::getU32(m.data() + 8));
        secondaryPort = static_cast<std::uint16_t>(base::getU32(m.data() + 12));
        isRegistered = true;
        cv.notify_all();
        log("registered as clock " + std::to_string(a));
        break;
      }
      case kUdpPunch: {
        // A UDP punch names the punch id and the manager's address and port.
        const Endpoint manager{base::getU32(m.data() + 8), static_cast<std::uint16_t>(base::getU32(m.data() + 12))};
        startSession([self = shared_from_this(), a, manager](Session& s) { self->udpSession(s, a, manager); });
        break;
      }
      case kUdpPunchGo: {
        std::lock_guard lock(mutex);
        punchGo.insert(a);
        // Wakes the udpSession waiting for this id. An id with no waiting session stays in the
        // set.
        cv.notify_all();
        break;
      }
      case kTcpPunch:
        startSession([self = shared_from_this(), a](Session& s) { self->tcpSession(s, a); });
        break;
      case kRelayOpen:
        startSession([self = shared_from_this(), a](Session& s) { self->relaySession(s, a); });
        break;
      default:
        break;
    }
  }

  // --- Sessions (own threads) -------------------------------------------------

  void startSession(std::function<void(Session&)> body) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    // Reap finished sessions.
    for (auto it = sessions.begin(); it != sessions.end();) {
      if (it->second.done) {
        it->second.thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    const int id = nextSession++;
    ++started;
    Session* s = &sessions[id];  // map nodes stay put until joined
    // The thread holds a shared pointer to Impl, so Impl lives as long as any session. An
    // exception from the body is logged, and in every case the session is marked done.
    s->thread = std::thread([self = shared_from_this(), s, body = std::move(body)] {
      try {
        body(*s);
      } catch (const std::exception& e) {
        self->log(std::string("session failed: ") + e.what());
      }
      std::lock_guard l(self->mutex);
      s->abort = nullptr;
      s->done = true;
    });
  }

  // Sets what stop() does to end the session; false when already stopping.
  bool setAbort(Session& s, std::function<void()> abort) {
    std::lock_guard lock(mutex);
    if (stopped) return false;
    s.abort = std::move(abort);
    return true;
  }

  void serve(Session& s, devconn::p2p_detail::Connection& stream, const std::string& kind) {
    log(kind + " session open");
    // A node without a service closes each session as soon as it opens. After serving, stop has
    // nothing left to abort.
    if (service) service(stream);
    setAbort(s, nullptr);
    closeQuietly(&stream);
    log(kind + " session closed");
  }

  std::uint32_t id() {
    std::lock_guard lock(mutex);
    return clockId;
  }

  void udpSession(Session& s, std::uint32_t punchId, Endpoint manager) {
    auto rudp = Rudp::rudp_context::create(io, rudpClock);
    // If stop has already run, the session ends at once. Otherwise stop shuts down this
    // reliable-UDP context.
    if (!setAbort(s, [rudp] { rudp->shutdown(); })) return;
    // A clock that will not answer must not answer a SYN passively either.
    if (!options.udpHandshake) rudp->setRawHandler([](const std::uint8_t*, std::size_t, const Rudp::Endpoint&) { return true; });
    rudp->start();
    // A poor link: the manager reaches the clock through the impaired path.
    std::shared_ptr<ImpairedPath> path;
    if (options.impairment.any()) {
      // The path's sockets and handlers belong to the I/O loop, so it is built and started there.
      onLoop(*io, [&] {
        path = std::make_shared<ImpairedPath>(io->eventLoop(), rudp->localPort(), manager, options.impairment);
        path->start();
      });
    }
    // ClosePath closes the impaired path on every return from here on, early ones included.
    struct ClosePath {
      IoService& io;
      std::shared_ptr<ImpairedPath>& path;
      ~ClosePath() {
        if (path) onLoop(io, [p = path] { p->close(); });
      }
    } closePath{*io, path};
    const auto announce = buildClockMessage<12>(kClockUdpAnnounce, id(), punchId);
    const auto giveUp = std::chrono::steady_clock::now() + kPunchGiveUp;
    std::unique_lock lock(mutex);
    // Announces to the server's UDP port every 250 ms, or sooner when cv is notified. This
    // continues until the go-ahead arrives, the node stops or kPunchGiveUp passes. The mutex is
    // released while sending, and a send that throws is simply retried next round.
    while (!stopped && !punchGo.count(punchId) && std::chrono::steady_clock::now() < giveUp) {
      const Endpoint to{server, udpPort};
      lock.unlock();
      try {
        if (path)
          onLoop(*io, [&] { path->announce(to, announce.data(), announce.size()); });
        else
          rudp->sendRaw(to.address, to.port, announce.data(), announce.size());
      } catch (...) {
      }
      lock.lock();
      cv.wait_for(lock, std::chrono::milliseconds(250));
    }
    const bool go = punchGo.erase(punchId) != 0 && !stopped;
    lock.unlock();
    if (!go) return;
    // Without the handshake option the clock announces but never connects, which leaves only the
    // relay.
    if (!options.udpHandshake) {
      log("udp punch " + std::to_string(punchId) + ": not answering the handshake");
      return;
    }
    // Through an impaired path, the clock connects to the path's inner socket, which forwards on
    // to the manager.
    const Endpoint peer = path ? Endpoint{asio::ip::address_v4::loopback().to_uint(), path->innerPort()} : manager;
    if (!rudp->connect(peer.address, peer.port)) {
      log("udp punch " + std::to_string(punchId) + ": handshake failed");
      return;
    }
    UdpConnection connection(rudp);
    serve(s, connection, "udp");
  }

  void tcpSession(Session& s, std::uint32_t punchId) {
    auto rendezvous = TcpConnection::create(io);
    if (!setAbort(s, [rendezvous] { closeQuietly(rendezvous.get()); })) return;
    std::uint16_t secondary;
    {
      std::lock_guard lock(mutex);
      secondary = secondaryPort;
    }
    std::vector<std::uint8_t> peer(44);
    const auto hello = buildClockMessage<12>(kClockTcpRendezvous, id(), punchId);
    // The rendezvous connects to the server's secondary port with reuse, sends the 12-byte hello
    // and expects 44 bytes naming the manager. Each step has a 10 s timeout.
    if (!connectBlocking(rendezvous, Endpoint{server, secondary}, true) ||
        rendezvous->send(hello.data(), 12, 10000) != 12 || rendezvous->receive(peer.data(), 44, 10000) != 44) {
      log("tcp punch " + std::to_string(punchId) + ": rendezvous failed");
      return;
    }
    const auto manager = devconn::p2p_detail::readTcpPeerAddress(peer);
    const auto local = rendezvous->localEndpoint();
    // The rendezvous link's local port is used again for the punch, so the link is closed before
    // the race.
    closeQuietly(rendezvous.get());
    if (!manager || !local) return;

    // Listen and connect on the rendezvous port at once; the first success
    // wins, exactly as on the manager's side.
    struct Race {
      std::mutex mutex;
      std::condition_variable cv;
      bool finished = false;
      std::shared_ptr<TcpConnection> winner;
      std::unique_ptr<tcp::acceptor> acceptor;
      std::unique_ptr<asio::steady_timer> retry;
      std::shared_ptr<TcpConnection> accepted, outgoing;
      std::shared_ptr<std::function<void()>> connectLoop;  // refers to itself until cleared
    };
    auto race = std::make_shared<Race>();
    auto io_ = io;
    const std::uint16_t port = local->port;
    const Endpoint target{manager->address, manager->port};
    // win keeps the first connection from either side and wakes the waiter; any later success is
    // ignored.
    auto win = [race](std::shared_ptr<TcpConnection> c) {
      std::lock_guard lock(race->mutex);
      if (race->finished) return;
      race->finished = true;
      race->winner = std::move(c);
      race->cv.notify_all();
    };
    std::function<void()> accept;
    std::function<void()> connectOut;
    accept = [race, io_, win] {
      race->accepted = TcpConnection::create(io_);
      auto candidate = race->accepted;
      // The candidate's socket mutex is held while the accept is queued on that socket.
      std::lock_guard socketLock(candidate->impl().mutex);
      race->acceptor->async_accept(candidate->impl().socket, [race, candidate, win](const boost::system::error_code& ec) {
        if (!ec) win(candidate);
      });
    };
    // Each failed connect from the shared port retries after 20 ms. This continues until the race
    // is finished, the retry timer is gone or the connect is aborted.
    connectOut = [race, io_, win, port, target] {
      auto attempt = std::make_shared<std::function<void()>>();
      race->connectLoop = attempt;
      *attempt = [race, io_, win, port, target, attempt] {
        {
          std::lock_guard lock(race->mutex);
          if (race->finished) {
            *attempt = nullptr;  // ends the cycle
            return;
          }
        }
        race->outgoing = TcpConnection::create(io_);
        auto candidate = race->outgoing;
        candidate->asyncConnect(
            {target},
            [race, candidate, win, attempt](const boost::system::error_code& ec) {
              if (!ec) return win(candidate);
              if (ec == asio::error::operation_aborted || !race->retry) return;
              race->retry->expires_after(std::chrono::milliseconds(20));
              race->retry->async_wait([attempt](const boost::system::error_code& e) {
                if (!e && *attempt) (*attempt)();
              });
            },
            true, port);
      };
      (*attempt)();
    };
    bool setUp = true;
    onLoop(*io, [&] {
      boost::system::error_code ec;
      race->retry = std::make_unique<asio::steady_timer>(io->eventLoop());
      // tcpMode picks the racers: ConnectOnly skips listening, ListenOnly skips connecting, and
      // any other mode runs both.
      if (options.tcpMode != TcpMode::ConnectOnly) {
        race->acceptor = std::make_unique<tcp::acceptor>(io->eventLoop());
        auto& a = *race->acceptor;
        a.open(tcp::v4(), ec);
        if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
        // The listener shares the rendezvous port with the outgoing connects through address and
        // port reuse. Any setup error skips the race and ends with no connection.
        if (!ec) a.set_option(devconn::p2p_detail::ReusePort(true), ec);
        if (!ec) a.bind(tcp::endpoint(tcp::v4(), port), ec);
        if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
          setUp = false;
          return;
        }
        accept();
      }
      if (options.tcpMode != TcpMode::ListenOnly) connectOut();
    });
    std::shared_ptr<TcpConnection> winner;
    if (setUp) {
      setAbort(s, [race] {
        std::lock_guard lock(race->mutex);
        race->finished = true;
        race->cv.notify_all();
      });
      std::unique_lock lock(race->mutex);
      // Waits up to kPunchGiveUp. Setting finished afterwards makes any later success lose.
      race->cv.wait_for(lock, kPunchGiveUp, [&] { return race->finished; });
      race->finished = true;
      winner = race->winner;
    }
    // Cleanup runs on the I/O thread, where the handlers use these members. The listener and retry
    // timer go, losing sockets close and the connect cycle is broken.
    onLoop(*io, [&] {
      boost::system::error_code ignored;
      if (race->acceptor) race->acceptor->close(ignored);
      if (race->retry) race->retry->cancel();
      race->retry.reset();
      if (race->accepted != winner) closeQuietly(race->accepted.get());
      if (race->outgoing != winner) closeQuietly(race->outgoing.get());
      race->accepted.reset();
      race->outgoing.reset();
      if (race->connectLoop) *race->connectLoop = nullptr;
      race->connectLoop.reset();
    });
    if (!winner) {
      log("tcp punch " + std::to_string(punchId) + ": no connection");
      return;
    }
    // From here on, stop ends the session by closing the winning connection.
    if (!setAbort(s, [winner] { closeQuietly(winner.get()); })) return;
    serve(s, *winner, "tcp");
  }

  void relaySession(Session& s, std::uint32_t relayId) {
    auto link = TcpConnection::create(io);
    if (!setAbort(s, [link] { closeQuietly(link.get()); })) return;
    const auto accept = buildClockMessage<12>(kClockRelayAccept, id(), relayId);
    // The relay opens a fresh link to the server's clock port and sends an accept naming this
    // clock and the relay id. That link then carries the session.
    if (!connectBlocking(link, Endpoint{server, options.clockPort}) || link->send(accept.data(), 12, 10000) != 12) {
      log("relay " + std::to_string(relayId) + ": cannot reach the server");
      return;
    }
    serve(s, *link, "relay");
  }

  // Sets stopped and aborts every session under the mutex, so no session starts afterwards.
  // Sessions are then swapped out before joining, so their threads can still take the mutex to
  // mark themselves done.
  void stop() {
    std::shared_ptr<TcpConnection> link;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
      isRegistered = false;
      link = std::move(control);
      for (auto& [id_, session] : sessions) {
        if (session.abort) session.abort();
      }
      cv.notify_all();
    }
    closeQuietly(link.get());
    onLoop(*io, [this] {
      if (reconnectTimer) reconnectTimer->cancel();
    });
    std::map<int, Session> all;
    {
      std::lock_guard lock(mutex);
      all.swap(sessions);
    }
    for (auto& [id_, session] : all) {
      if (session.thread.joinable()) session.thread.join();
    }
    // The timer is destroyed on the I/O thread, after every session thread has ended.
    onLoop(*io, [this] { reconnectTimer.reset(); });
  }
};

ClockNode::ClockNode(ClockOptions options, Service service, std::shared_ptr<IoService> io)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(service), std::move(io))) {}

ClockNode::~ClockNode() { stop(); }

void ClockNode::start() {
  // Connecting starts on the I/O thread. Registration shows up later through waitRegistered or
  // registered.
  impl_->io->post([impl = impl_] { impl->connect(); });
}

void ClockNode::stop() { impl_->stop(); }

bool ClockNode::waitRegistered(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Returns false if the timeout passes without registration. After a lost control link, the flag
  // reads false again until the next registration.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->isRegistered; });
}

bool ClockNode::registered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->isRegistered;
}

int ClockNode::sessionsStarted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->started;
}

namespace {
// Sends at most 32768 bytes per call, advancing by whatever each send reports. A zero or negative
// count fails.
bool sendAll(Stream& stream, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(n, 32768));
    const int sent = stream.send(p, chunk, 30000);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}
}  // namespace

void echoService(Stream& stream) {
  // Frames are a 4-byte length followed by that many bytes, echoed back unchanged. A frame over 16
  // MiB, a short read or a failed send ends the service. A header may take 60 s to arrive; other
  // reads get 30 s.
  constexpr std::uint32_t kMaxFrame = 16 * 1024 * 1024;
  std::vector<std::uint8_t> frame;
  for (;;) {
    std::uint8_t header[4];
    if (stream.receive(header, 4, 60000) != 4) return;
    const std::uint32_t n = base::getU32(header);
    if (n > kMaxFrame) return;
    frame.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const int chunk = static_cast<int>(std::min<std::size_t>(n - got, 32768));
      if (stream.receive(frame.data() + got, chunk, 30000) != chunk) return;
      got += static_cast<std::size_t>(chunk);
    }
    if (!sendAll(stream, header, 4) || !sendAll(stream, frame.data(), n)) return;
  }
}

bool parseUniqueId(const std::string& text, std::uint64_t& id) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A dash is skipped only at index 8 of a 17-character text, so 8 hex digits, a dash and 8 more
    // read as one 64-bit number. Any other character fails.
    if (c == '-' && text.size() == 17 && i == 8) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Between 1 and 16 hex digits are accepted, so the value always fits in 64 bits. Fewer digits
  // simply give a smaller number.
  if (digits.empty() || digits.size() > 16) return false;
  id = std::stoull(digits, nullptr, 16);
  return true;
}

}  // namespace clock_net
