// SPDX-License-Identifier: GPL-3.0-or-later
// A transfer while strangers flood the socket with segments of every kind:
// from other addresses, and from the peer's own address but other ports (a
// second device behind the same NAT). The transfer must arrive exactly and
// the connection stay with its peer.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "rudp/context.h"
#include "support/io_thread.h"

namespace Rudp {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;
constexpr std::uint32_t kLoopback = 0x7f000001;

// Sends random segments to both ends until stopped.
class Flood {
 public:
  // The socket is bound to `address` with an ephemeral port, and the thread starts sending at
  // once, picking port A or B at random for each datagram.
  Flood(const char* address, std::uint16_t portA, std::uint16_t portB, std::uint32_t seed)
      : socket_(loop_, udp::endpoint(asio::ip::make_address_v4(address), 0)) {
    thread_ = std::thread([this, portA, portB, seed] {
      std::mt19937 random(seed);
      std::vector<std::uint8_t> datagram;
      while (!stop_) {
        // Lengths run from 0 to 599 bytes.
        datagram.resize(random() % 600);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        // Datagrams too short for a header stay wholly random.
        if (datagram.size() >= kHeaderSize) {
          // Every flag combination, SYN and RST included.
          datagram[9] = static_cast<std::uint8_t>(random() % 32);
        }
        const std::uint16_t port = random() % 2 ? portA : portB;
        boost::system::error_code ec;
        socket_.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::address_v4::loopback(), port), 0, ec);
        ++sent;
        // A 1 ms pause after every 64 sends keeps the flood from spinning the sending thread flat
        // out.
        if (sent % 64 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  // The thread checks `stop_` once per datagram, so the join waits at most for one send and one
  // pause.
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<std::uint64_t> sent{0};

 private:
  asio::io_context loop_;
  udp::socket socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(RudpStrangers, AFloodOfForeignSegmentsNeitherCorruptsNorCapturesATransfer) {
  auto io = std::make_shared<testing_support::IoThread>();
  // The first pass floods from another loopback address. The second uses the peers' own address
  // with a different port.
  for (const char* strangerAddress : {"127.0.0.2", "127.0.0.1"}) {
    SCOPED_TRACE(strangerAddress);
    auto a = rudp_context::create(io);
    auto b = rudp_context::create(io);
    a->start();
    b->start();
    // B's connect runs on its own thread so that both connects are under way together.
    auto bConnect = std::async(std::launch::async, [&] { return b->connect(kLoopback, a->localPort()); });
    ASSERT_TRUE(a->connect(kLoopback, b->localPort()));
    ASSERT_TRUE(bConnect.get());

    std::vector<std::uint8_t> sent(200000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::vector<std::uint8_t> got(sent.size());
    std::uint64_t flooded = 0;
    {
      Flood flood(strangerAddress, a->localPort(), b->localPort(), 42);
      while (flood.sent < 500) std::this_thread::sleep_for(1ms);
      auto writer = std::async(std::launch::async, [&] {
        std::size_t done = 0;
        while (done < sent.size()) {
          // Writes go in chunks of at most 60000 bytes. A result of zero or less ends the loop, so
          // `writer.get()` then falls short of the full size.
          const int n = a->send(sent.data() + done, static_cast<int>(std::min<std::size_t>(60000, sent.size() - done)), 5000);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        return done;
      });
      std::size_t received = 0;
      while (received < got.size()) {
        const int n = b->receive(got.data() + received, static_cast<int>(got.size() - received), 5000);
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
      }
      EXPECT_EQ(writer.get(), sent.size());
      EXPECT_EQ(received, got.size());
      // The count is read here because leaving the block destroys the Flood and stops its thread.
      flooded = flood.sent;
    }
    EXPECT_TRUE(got == sent);
    EXPECT_GE(flooded, 500u);
    EXPECT_EQ(a->state(), State::Established);
    EXPECT_EQ(b->state(), State::Established);
    // Both contexts shut down before the next pass creates fresh ones on the same IO thread.
    a->shutdown();
    b->shutdown();
  }
}

}  // namespace
}  // namespace Rudp
