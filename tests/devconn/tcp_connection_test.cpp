// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "devconn/p2p_detail/connection.h"
#include "devconn/p2p_detail/io_service.h"

namespace devconn::p2p_detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A TcpConnection connected to a plain blocking socket that the test writes.
struct Pair {
  Pair() : io(IoService::create()), acceptor(peerLoop, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), peer(peerLoop) {
    connection = TcpConnection::create(io);
    std::promise<boost::system::error_code> connected;
    connection->asyncConnect({Endpoint{0x7F000001, acceptor.local_endpoint().port()}},
                             [&](const boost::system::error_code& ec) { connected.set_value(ec); });
    acceptor.accept(peer);
    EXPECT_FALSE(connected.get_future().get());
  }
  // Blocks until every byte has been handed to the peer's socket.
  void write(const std::vector<std::uint8_t>& bytes) { asio::write(peer, asio::buffer(bytes)); }

  std::shared_ptr<IoService> io;
  // Declared before acceptor and peer, because both are built on this io_context and members are
  // initialized in declaration order.
  asio::io_context peerLoop;
  tcp::acceptor acceptor;
  tcp::socket peer;
  std::shared_ptr<TcpConnection> connection;
};

// Returns n bytes counting up from `from`, wrapping past 255 as uint8_t. For example, counting(1,
// 4) gives 1, 2, 3, 4.
std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// 20 bytes arrive, a 14-byte receive returns 1..14, and the six leftovers 15..20 stay buffered.
// The second receive is served from that buffer in well under 1 s, even though its time-out is 30
// s.
TEST(TcpConnection, ReceiveTakesWhatItAsksAndKeepsTheRestBuffered) {
  Pair p;
  p.write(counting(1, 20));
  std::uint8_t first[14] = {};
  ASSERT_EQ(p.connection->receive(first, 14, 30000), 14);
  EXPECT_EQ(std::vector<std::uint8_t>(first, first + 14), counting(1, 14));
  // The other six came with the same socket read and wait in the buffer.
  EXPECT_EQ(p.connection->bufferedBytes(), 6u);
  std::uint8_t rest[6] = {};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(p.connection->receive(rest, 6, 30000), 6);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(std::vector<std::uint8_t>(rest, rest + 6), counting(15, 6));
}

// A receive that times out returns 0 and drops what it had already copied. The next receive
// therefore starts at byte 5.
TEST(TcpConnection, TimedOutReceiveLeavesLaterBytesToTheNextOne) {
  Pair p;
  p.write(counting(1, 4));
  std::uint8_t buffer[10] = {};
  EXPECT_EQ(p.connection->receive(buffer, 10, 100), 0);
  // The four bytes already copied before the time-out are not offered again.
  p.write(counting(5, 10));
  ASSERT_EQ(p.connection->receive(buffer, 10, 5000), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 10), counting(5, 10));
}

// After the peer closes its end, receive returns 0. After the connection itself is closed, send
// also returns 0.
TEST(TcpConnection, ReceiveAndSendReportZeroOnceThePeerIsGone) {
  Pair p;
  p.peer.close();
  std::uint8_t buffer[4];
  EXPECT_EQ(p.connection->receive(buffer, 4, 5000), 0);
  p.connection->close();
  EXPECT_EQ(p.connection->send(buffer, 4, 5000), 0);
}

// Uses are counted, and the connection starts with one of its own. After one addUse, the first
// release keeps the socket open, which shows as a local endpoint still being present. The second
// release closes the socket.
TEST(TcpConnection, LastReleasedUseClosesTheSocket) {
  Pair p;
  p.connection->addUse();
  p.connection->releaseUse();
  EXPECT_TRUE(p.connection->localEndpoint().has_value());
  p.connection->releaseUse();
  EXPECT_FALSE(p.connection->localEndpoint().has_value());
}

}  // namespace
}  // namespace devconn::p2p_detail
