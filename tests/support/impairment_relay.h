// SPDX-License-Identifier: GPL-3.0-or-later
// A UDP relay between two local peers that loses, duplicates, reorders and
// delays datagrams, each direction with its own settings and a fixed random
// seed. Peer A talks to sideA(), peer B to sideB(); what reaches one side is
// forwarded from the other side's socket to the other peer.
//
//   A <-> [sideA | relay | sideB] <-> B
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace testing_support {

struct Impairment {
  double loss = 0;         // probability a datagram is dropped
  double duplicate = 0;    // probability a datagram is sent twice
  double reorder = 0;      // probability a datagram is held back by reorderDelay
  std::chrono::microseconds delay{0};
  std::chrono::microseconds reorderDelay{std::chrono::milliseconds(3)};
};

class ImpairmentRelay {
 public:
  using udp = boost::asio::ip::udp;

  ImpairmentRelay(std::uint16_t peerAPort, std::uint16_t peerBPort, Impairment towardsB, Impairment towardsA,
                  std::uint32_t seed = 1)
      : sides_{Side(loop_, peerAPort, towardsB), Side(loop_, peerBPort, towardsA)}, random_(seed) {
    receive(0);
    receive(1);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~ImpairmentRelay() {
    loop_.stop();
    thread_.join();
  }
  ImpairmentRelay(const ImpairmentRelay&) = delete;
  ImpairmentRelay& operator=(const ImpairmentRelay&) = delete;

  std::uint16_t sideA() const { return sides_[0].socket.local_endpoint().port(); }
  std::uint16_t sideB() const { return sides_[1].socket.local_endpoint().port(); }
  std::uint64_t forwarded() const { return forwarded_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Side {
    Side(boost::asio::io_context& loop, std::uint16_t peerPort, Impairment outgoing)
        : socket(loop, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
          peer(boost::asio::ip::address_v4::loopback(), peerPort),
          impairment(outgoing) {}
    udp::socket socket;
    udp::endpoint peer;      // the local peer this side faces
    Impairment impairment;   // applied to what this side receives, on its way to the other peer
    std::uint8_t buffer[4096];
    udp::endpoint sender;
  };

  void receive(int from) {
    Side& side = sides_[from];
    side.socket.async_receive_from(boost::asio::buffer(side.buffer), side.sender,
                                   [this, from](const boost::system::error_code& ec, std::size_t n) {
                                     if (ec == boost::asio::error::operation_aborted) return;
                                     if (!ec) forward(from, n);
                                     receive(from);
                                   });
  }

  void forward(int from, std::size_t n) {
    const Impairment& imp = sides_[from].impairment;
    std::uniform_real_distribution<double> u(0, 1);
    if (u(random_) < imp.loss) {
      ++dropped_;
      return;
    }
    const int copies = u(random_) < imp.duplicate ? 2 : 1;
    auto delay = imp.delay;
    if (u(random_) < imp.reorder) delay += imp.reorderDelay;
    auto data = std::make_shared<std::vector<std::uint8_t>>(sides_[from].buffer, sides_[from].buffer + n);
    for (int i = 0; i < copies; ++i) {
      ++forwarded_;
      const int to = 1 - from;
      if (delay.count() == 0) {
        boost::system::error_code ignored;
        sides_[to].socket.send_to(boost::asio::buffer(*data), sides_[to].peer, 0, ignored);
        continue;
      }
      auto timer = std::make_shared<boost::asio::steady_timer>(loop_, delay);
      timer->async_wait([this, timer, data, to](const boost::system::error_code& ec) {
        if (ec) return;
        boost::system::error_code ignored;
        sides_[to].socket.send_to(boost::asio::buffer(*data), sides_[to].peer, 0, ignored);
      });
    }
  }

  boost::asio::io_context loop_;
  Side sides_[2];
  std::mt19937 random_;
  std::atomic<std::uint64_t> forwarded_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace testing_support
