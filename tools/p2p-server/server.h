// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in P2P server: rendezvous and relay between managers and clocks.
//
// Ports (all on one address, loopback by default):
//   main TCP port   managers' links: Login, Heartbeat, ConnectRequest, Lookup,
//                   RelayBind; relay links once bound
//   UDP, same port  UdpAnnounce from managers, ClockUdpAnnounce from clocks
//   secondary TCP   TcpRendezvous from managers, ClockTcpRendezvous from clocks
//   clock TCP port  clocks' control links (ClockRegister) and relay links
//                   (ClockRelayAccept)
// Everything runs on one event-loop thread of its own. Fault switches for
// tests are in Options and can be flipped while running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace p2p_server {

struct Options {
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 4000;           // 0: ephemeral
  std::uint16_t secondaryPort = 4001;  // 0: ephemeral
  std::uint16_t clockPort = 4002;      // 0: ephemeral
  std::uint32_t heartbeatMs = 20000;   // Heartbeat to logged-in managers
  bool silent = false;                 // send no Heartbeat
  bool noUdp = false;                  // ignore UdpAnnounce: no UDP path opens
  bool refuseSecondary = false;        // no listener on the secondary port
  bool unknownSilent = false;          // no answer for an unknown clock (else PeerFound with pairing 0)
  std::function<void(const std::string&)> log;  // one line per event; empty: quiet
};

struct Stats {
  std::uint64_t logins = 0;
  std::uint64_t connectRequests = 0;
  std::uint64_t lookups = 0;
  std::uint64_t udpPunches = 0;
  std::uint64_t tcpRendezvous = 0;
  std::uint64_t relays = 0;
  std::uint64_t heartbeatsSent = 0;
  std::uint64_t clocks = 0;  // registered now
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every port and starts the loop thread. Throws
  // boost::system::system_error when a port cannot be bound.
  void start();
  // Closes every link and listener and ends the thread.
  void stop();
  // stop() and start() on the same ports: every manager and clock loses its
  // link and the server forgets them.
  void restart();

  std::uint16_t port() const;
  std::uint16_t secondaryPort() const;
  std::uint16_t clockPort() const;
  Stats stats() const;

  void setSilent(bool silent);
  void setNoUdp(bool noUdp);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace p2p_server
