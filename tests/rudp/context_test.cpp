// SPDX-License-Identifier: GPL-3.0-or-later
// rudp_context over real loopback sockets: two contexts directly, through the
// impairment relay, or against a scripted peer made of a plain UDP socket.
// Long protocol timers run on a scaled clock.
#include "rudp/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/impairment_relay.h"
#include "support/io_thread.h"

namespace Rudp {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;
constexpr std::uint32_t kLoopback = 0x7f000001;

// i*13 alone repeats every 256 bytes. The i/509 term shifts the sequence every 509 bytes, so a
// chunk delivered at an offset wrong by a multiple of 256 still differs, and the salt gives each
// stream its own bytes.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 13 + i / 509 + salt) & 0xff);
  return v;
}

std::vector<std::uint8_t> segment(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
                                  const std::vector<std::uint8_t>& data = {}) {
  // Encodes the header first and appends any payload after it; the fourth header field is fixed at
  // 1500.
  std::vector<std::uint8_t> out(kHeaderSize);
  encodeHeader(SegmentHeader{seq, ack, flags, 1500}, out.data());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A plain UDP socket on loopback that speaks segments by hand.
class ScriptedPeer {
 public:
  // Binds an ephemeral loopback port and makes the socket non-blocking, so receive() can poll
  // against a deadline.
  ScriptedPeer() : socket_(loop_, udp::endpoint(asio::ip::address_v4::loopback(), 0)) { socket_.non_blocking(true); }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    socket_.send_to(asio::buffer(bytes), udp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // Polls every millisecond until one datagram arrives or the timeout passes; any receive error,
  // including would-block, counts as nothing received yet.
  std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> buffer(4096);
    while (std::chrono::steady_clock::now() < end) {
      boost::system::error_code ec;
      udp::endpoint from;
      const std::size_t n = socket_.receive_from(asio::buffer(buffer), from, 0, ec);
      if (!ec) {
        // Trims the buffer to the datagram's length.
        buffer.resize(n);
        return buffer;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  // Receives until a segment with exactly `flags` arrives.
  std::optional<SegmentHeader> expect(std::uint8_t flags) {
    // Skips datagrams shorter than a header or carrying other flags, and gives up once a 5-second
    // wait sees nothing.
    while (auto d = receive()) {
      if (d->size() >= kHeaderSize && decodeHeader(d->data()).flags == flags) return decodeHeader(d->data());
    }
    return std::nullopt;
  }

 private:
  asio::io_context loop_;
  udp::socket socket_;
};

class RudpContextTest : public ::testing::Test {
 protected:
  // One I/O thread is shared by every context a test makes.
  std::shared_ptr<testing_support::IoThread> io = std::make_shared<testing_support::IoThread>();

  // Starts the context before returning it; the clock, if one is given, is passed to create().
  std::shared_ptr<rudp_context> make(std::shared_ptr<Clock> clock = nullptr) {
    auto c = rudp_context::create(io, std::move(clock));
    c->start();
    return c;
  }

  // Opens the context passively from the scripted peer; returns the
  // context's first data byte number.
  std::uint32_t openFrom(ScriptedPeer& peer, rudp_context& ctx, std::uint32_t peerIsn) {
    // The SYN takes peerIsn - 1, so the peer's first data byte is numbered peerIsn.
    peer.sendTo(ctx.localPort(), segment(peerIsn - 1, 0, Flag::SYN));
    const auto synAck = peer.expect(Flag::SYN | Flag::ACK);
    EXPECT_TRUE(synAck);
    if (!synAck) return 0;
    // Acknowledges the context's SYN by answering with its seq + 1.
    peer.sendTo(ctx.localPort(), segment(peerIsn, synAck->seq + 1, Flag::ACK));
    // The final ACK is handled on the I/O thread, so this waits up to about 500 ms for the state
    // to change.
    for (int i = 0; i < 500 && ctx.state() != State::Established; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ctx.state(), State::Established);
    return synAck->seq + 1;
  }
};

// Opens a pair with b connecting either after a or at the same time. It then exchanges 7000 and
// 3000 bytes at once and checks that both arrive intact.
TEST_F(RudpContextTest, PassiveAndSimultaneousOpensCarryDataBothWays) {
  for (const bool simultaneous : {false, true}) {
    SCOPED_TRACE(simultaneous ? "simultaneous" : "passive");
    auto a = make(), b = make();
    std::future<bool> bConnect;
    // b's connect runs on its own thread, so both SYNs are under way together.
    if (simultaneous) bConnect = std::async(std::launch::async, [&] { return b->connect(kLoopback, a->localPort()); });
    ASSERT_TRUE(a->connect(kLoopback, b->localPort()));
    // The passive end's own connect() finds the connection made by the
    // peer's SYN and returns at once.
    if (!simultaneous) bConnect = std::async(std::launch::async, [&] { return b->connect(kLoopback, a->localPort()); });
    ASSERT_TRUE(bConnect.get());
    const auto ab = pattern(7000, 1), ba = pattern(3000, 2);
    std::vector<std::uint8_t> gotB(ab.size()), gotA(ba.size());
    // a's send runs on its own thread, so this thread can send from b and read at both ends while
    // that send is still under way.
    auto sender = std::async(std::launch::async, [&] { return a->send(ab.data(), static_cast<int>(ab.size()), 5000); });
    EXPECT_EQ(b->send(ba.data(), static_cast<int>(ba.size()), 5000), static_cast<int>(ba.size()));
    EXPECT_EQ(b->receive(gotB.data(), static_cast<int>(gotB.size()), 5000), static_cast<int>(ab.size()));
    EXPECT_EQ(a->receive(gotA.data(), static_cast<int>(gotA.size()), 5000), static_cast<int>(ba.size()));
    EXPECT_EQ(sender.get(), static_cast<int>(ab.size()));
    EXPECT_EQ(gotB, ab);
    EXPECT_EQ(gotA, ba);
    a->close();
    // close() returns only once the context is already closed.
    EXPECT_EQ(a->state(), State::Closed);
  }
}

// A third party's SYN that reaches the socket before connect() must not
// capture the connection.
TEST_F(RudpContextTest, StraySynBeforeConnectDoesNotCaptureTheConnection) {
  auto a = make(), b = make();
  ScriptedPeer stranger;  // same address as a, so only the port tells them apart
  // The context answers a stranger's SYN with SYN|ACK before any connect().
  stranger.sendTo(b->localPort(), segment(999, 0, Flag::SYN));
  ASSERT_TRUE(stranger.expect(Flag::SYN | Flag::ACK));
  auto aConnect = std::async(std::launch::async, [&] { return a->connect(kLoopback, b->localPort()); });
  // b's own connect to a must replace the stranger as the peer.
  ASSERT_TRUE(b->connect(kLoopback, a->localPort()));
  ASSERT_TRUE(aConnect.get());
  // The recorded remote end is a, not the stranger, although both share the address.
  EXPECT_EQ(b->snapshot().remote.port, a->localPort());
  const auto data = pattern(100);
  EXPECT_EQ(a->send(data.data(), 100, 1000), 100);
  std::vector<std::uint8_t> got(100);
  EXPECT_EQ(b->receive(got.data(), 100, 2000), 100);
  EXPECT_EQ(got, data);
}

// Both ends echo: A streams its data, B sends back everything it receives, so
// that both keep receiving data and neither idles out. Every byte must come
// back exactly once and in order.
TEST_F(RudpContextTest, StreamsThroughAnImpairedRelayArriveExactlyAndInOrder) {
  using testing_support::Impairment;
  struct Profile {
    const char* name;
    Impairment impairment;
    std::size_t bytes;
    double clockScale;
  };
  // The byte counts are 4 MiB for the clean run and 1 MiB and 256 KiB under impairment; the
  // protocol clock runs 40 times faster on the lossy runs.
  const Profile profiles[] = {
      {"clean", Impairment{}, 4 << 20, 1},
      {"loss, duplication, reordering, delay", Impairment{0.02, 0.02, 0.05, 200us}, 1 << 20, 40},
      {"hostile", Impairment{0.10, 0.10, 0.20, 100us, 2ms}, 256 << 10, 40},
  };
  for (const auto& p : profiles) {
    SCOPED_TRACE(p.name);
    // Retransmissions wait 500 ms of protocol time; a faster clock keeps
    // the lossy runs short without changing that constant.
    auto clock = scaledClock(p.clockScale);
    auto a = make(clock), b = make(clock);
    testing_support::ImpairmentRelay relay(a->localPort(), b->localPort(), p.impairment, p.impairment, 7);
    // Each end connects to its own side of the relay, so every segment passes through the
    // impairment.
    auto bConnect = std::async(std::launch::async, [&] { return b->connect(kLoopback, relay.sideB()); });
    ASSERT_TRUE(a->connect(kLoopback, relay.sideA()));
    ASSERT_TRUE(bConnect.get());

    const auto data = pattern(p.bytes, 3);
    std::atomic<bool> done{false};
    // The echo stops once it has returned the whole stream, when the main thread sets done, or
    // when b leaves Established.
    auto echo = std::async(std::launch::async, [&] {
      std::vector<std::uint8_t> buffer(1500);
      std::size_t echoed = 0;
      while (echoed < data.size() && !done) {
        const int n = b->receive(buffer.data(), static_cast<int>(buffer.size()), 20);
        int sent = 0;
        while (sent < n && !done) sent += b->send(buffer.data() + sent, n - sent, 1000);
        echoed += static_cast<std::size_t>(n);
        if (b->state() != State::Established) break;
      }
      return echoed;
    });
    auto sender = std::async(std::launch::async, [&] {
      std::size_t sent = 0;
      while (sent < data.size() && a->state() == State::Established && !done) {
        // Sends in chunks of at most 4000 bytes, counting what each call accepted.
        const int n = static_cast<int>(std::min<std::size_t>(data.size() - sent, 4000));
        sent += static_cast<std::size_t>(a->send(data.data() + sent, n, 1000));
      }
      return sent;
    });
    std::vector<std::uint8_t> got(data.size());
    std::size_t received = 0;
    // A wall-clock limit, so a stalled run fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (received < got.size() && a->state() == State::Established && std::chrono::steady_clock::now() < deadline) {
      received += static_cast<std::size_t>(
          a->receive(got.data() + received, static_cast<int>(std::min<std::size_t>(got.size() - received, 6000)), 100));
    }
    // Stops the helper threads before their results are read, so get() cannot wait forever.
    done = true;
    EXPECT_EQ(sender.get(), data.size());
    EXPECT_EQ(echo.get(), data.size());
    ASSERT_EQ(received, data.size());
    EXPECT_TRUE(got == data) << "echoed stream differs";
    // A lossy run must have dropped segments; otherwise it did not exercise retransmission.
    if (p.impairment.loss > 0) {
      EXPECT_GT(relay.dropped(), 0u);
    }
  }
}

// With a peer that never acknowledges, send accepts 1500 of the 4000 bytes and returns after its
// timeout, and the connection stays open.
TEST_F(RudpContextTest, SendToASilentPeerQueuesOneRingAndReturnsAfterTheTimeOut) {
  auto ctx = make(scaledClock(50));
  ScriptedPeer peer;
  openFrom(peer, *ctx, 1000);
  const auto data = pattern(4000);
  EXPECT_EQ(ctx->send(data.data(), 4000, 2000), 1500);
  EXPECT_EQ(ctx->state(), State::Established);
}

TEST_F(RudpContextTest, ReceiveAfterThePeersFinReturnsNothingEvenWithDataBuffered) {
  auto ctx = make();
  ScriptedPeer peer;
  const std::uint32_t isn = openFrom(peer, *ctx, 1000);
  // Sends 50 bytes starting at 1000, the peer's first data byte number, acknowledging the
  // context's first byte.
  peer.sendTo(ctx->localPort(), segment(1000, isn, Flag::ACK | Flag::PSH, pattern(50)));
  // Waits until the data is acknowledged, so the FIN at 1050 follows it in order.
  ASSERT_TRUE(peer.expect(Flag::ACK));
  peer.sendTo(ctx->localPort(), segment(1050, isn, Flag::FIN | Flag::ACK));
  // The FIN is answered with FIN|ACK.
  ASSERT_TRUE(peer.expect(Flag::FIN | Flag::ACK));
  std::uint8_t buffer[100];
  const auto start = std::chrono::steady_clock::now();
  // The 50 buffered bytes are not returned; receive gives 0 at once instead of waiting its full
  // 10000.
  EXPECT_EQ(ctx->receive(buffer, 100, 10000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Times are read from the scaled clock, so the bounds are in protocol time while the test runs 50
// times faster.
TEST_F(RudpContextTest, TimersGiveUpOnASilentPeer) {
  auto clock = scaledClock(50);
  {
    SCOPED_TRACE("connect keeps waiting its 60 s, then fails");
    auto ctx = make(clock);
    ScriptedPeer silent;
    const std::uint32_t start = clock->nowMs();
    // The peer never answers, so connect fails.
    EXPECT_FALSE(ctx->connect(kLoopback, silent.port()));
    const std::uint32_t took = clock->nowMs() - start;
    EXPECT_GE(took, 60000u);
    EXPECT_LT(took, 70000u);
    EXPECT_EQ(ctx->state(), State::Closed);  // the SYN retries ran out after about 7 s
  }
  {
    SCOPED_TRACE("close takes about a second");
    auto ctx = make(clock);
    ScriptedPeer peer;
    openFrom(peer, *ctx, 1000);
    const std::uint32_t start = clock->nowMs();
    ctx->close();
    const std::uint32_t took = clock->nowMs() - start;
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(ctx->state(), State::Closed);
    // The peer sees the context's FIN|ACK.
    EXPECT_TRUE(peer.expect(Flag::FIN | Flag::ACK));
  }
  {
    SCOPED_TRACE("an idle connection acknowledges every 500 ms and gives up after about 61 s");
    auto ctx = make(clock);
    ScriptedPeer peer;
    openFrom(peer, *ctx, 1000);
    const std::uint32_t start = clock->nowMs();
    int acks = 0;
    // Counts the context's ACKs until it sends RST or 5 seconds pass with nothing.
    while (auto d = peer.receive(5s)) {
      const auto flags = decodeHeader(d->data()).flags;
      if (flags == Flag::RST) break;
      if (flags == Flag::ACK) ++acks;
    }
    const std::uint32_t took = clock->nowMs() - start;
    EXPECT_EQ(ctx->state(), State::Closed);
    // Each of the 122 expiries is seen at the worker's next wake, up to
    // 100 ms late, and the next interval starts from there.
    EXPECT_GE(took, 60000u);
    // 122 is 61000 / 500, one expiry per interval, and each expiry is allowed 100 ms of lateness.
    EXPECT_LT(took, 61000u + 122 * 100u);
    // Lateness can cost some intervals, so at least 110 of the roughly 122 are required.
    EXPECT_GE(acks, 110);
  }
}

// shutdown() must end a connect() that would otherwise wait its full 60 seconds, and do so within
// 2 seconds of real time.
TEST_F(RudpContextTest, ShutdownEndsAConnectInProgress) {
  auto ctx = make();
  ScriptedPeer silent;
  auto connect = std::async(std::launch::async, [&] { return ctx->connect(kLoopback, silent.port()); });
  // Gives connect() time to send its SYN and start waiting.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  ctx->shutdown();
  EXPECT_FALSE(connect.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A raw handler sees each datagram before the protocol does, and returning true consumes it.
// sendRaw sends the bytes as given, with no header added.
TEST_F(RudpContextTest, RawHookSeesDatagramsFirstAndSendRawBypassesTheProtocol) {
  auto ctx = make();
  ScriptedPeer peer;
  std::promise<std::vector<std::uint8_t>> hooked;
  std::atomic<int> seen{0};
  ctx->setRawHandler([&](const std::uint8_t* data, std::size_t length, const Endpoint& from) {
    // Only the first datagram sets the promise, because a second set_value would throw.
    if (++seen == 1) {
      EXPECT_EQ(from, (Endpoint{kLoopback, peer.port()}));
      hooked.set_value(std::vector<std::uint8_t>(data, data + length));
    }
    return true;  // consumed: the SYN below must not open anything
  });
  peer.sendTo(ctx->localPort(), segment(1, 0, Flag::SYN));
  auto f = hooked.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  // The datagram is the bare SYN header with no payload.
  EXPECT_EQ(f.get().size(), kHeaderSize);
  EXPECT_EQ(ctx->state(), State::Closed);
  // The consumed SYN opened nothing, so no SYN|ACK comes back.
  EXPECT_FALSE(peer.receive(100ms));

  const std::uint8_t announce[12] = {12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  ctx->sendRaw(kLoopback, peer.port(), announce);
  const auto got = peer.receive();
  ASSERT_TRUE(got);
  // The peer receives exactly the 12 bytes that were given, with nothing added.
  EXPECT_EQ(*got, std::vector<std::uint8_t>(announce, announce + 12));
}

}  // namespace
}  // namespace Rudp
