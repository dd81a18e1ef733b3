// SPDX-License-Identifier: GPL-3.0-or-later
// The clock's side of the P2P network: a clock that registers with the
// stand-in server by its unique ID and serves every connection the server
// arranges for it (reliable UDP after a UDP punch, TCP after a rendezvous,
// a relay link through the server) with a pluggable service.
//
// The service runs on a thread of its own per connection with a blocking
// stream (send/receive with time-outs, as the manager's provider sees it) and
// returns when it is done; the connection is closed afterwards. The control
// link to the server reconnects and registers again after it breaks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devconn::p2p_detail {
class Connection;
class IoService;
}  // namespace devconn::p2p_detail

namespace clock_net {

using Stream = devconn::p2p_detail::Connection;
using Service = std::function<void(Stream& stream)>;

// Which half of the TCP simultaneous open the clock takes part in.
enum class TcpMode { Both, ListenOnly, ConnectOnly };

// A poor link on the clock's direct reliable-UDP path (TCP and the server's
// relay are left alone): every datagram, either way, is lost with
// probability loss, or else delivered delay later. seed fixes which are lost.
struct Impairment {
  double loss = 0;
  std::chrono::milliseconds delay{0};
  std::uint32_t seed = 1;
  bool any() const { return loss > 0 || delay.count() > 0; }
};

struct ClockOptions {
  std::string serverHost = "127.0.0.1";  // dotted-decimal IPv4
  std::uint16_t clockPort = 4002;
  std::uint64_t uniqueId = 0;
  TcpMode tcpMode = TcpMode::Both;
  // false: announce for a UDP punch, then close the socket, so that the
  // manager's reliable-UDP handshake runs into nothing.
  bool udpHandshake = true;
  std::uint32_t reconnectMs = 1000;
  double timeScale = 1.0;  // of the reliable-UDP clock
  Impairment impairment;
  std::function<void(const std::string&)> log;
};

class ClockNode {
 public:
  ClockNode(ClockOptions options, Service service, std::shared_ptr<devconn::p2p_detail::IoService> io = nullptr);
  ~ClockNode();
  ClockNode(const ClockNode&) = delete;
  ClockNode& operator=(const ClockNode&) = delete;

  void start();
  // Closes the control link, ends every session and joins their threads.
  void stop();
  // True once the server has confirmed the registration (again after a
  // reconnect).
  bool waitRegistered(std::chrono::milliseconds timeout);
  bool registered() const;
  int sessionsStarted() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Framed echo: reads a 32-bit little-endian length and that many bytes, and
// sends both back; ends when the peer closes or stays silent for a minute.
void echoService(Stream& stream);

// Parses "XXXXXXXX-XXXXXXXX" or plain hexadecimal; false when it is neither.
bool parseUniqueId(const std::string& text, std::uint64_t& id);

}  // namespace clock_net
