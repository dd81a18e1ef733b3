// SPDX-License-Identifier: GPL-3.0-or-later
// The reliable-UDP state machine driven without sockets or threads: two
// control blocks joined by an in-memory wire, or one block fed hand-made
// segments from a scripted peer, with time passed in.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <vector>

#include "rudp/protocol.h"

namespace Rudp {
namespace {

constexpr std::uint32_t kLoopback = 0x7f000001;
constexpr std::uint16_t kPortA = 1000, kPortB = 2000, kPortPeer = 3000, kPortStranger = 4000;
const Endpoint kPeer{kLoopback, kPortPeer};
const Endpoint kStranger{kLoopback, kPortStranger};

struct Packet {
  std::uint16_t fromPort;
  Endpoint to;
  std::vector<std::uint8_t> bytes;
  SegmentHeader header() const { return decodeHeader(bytes.data()); }
  std::size_t dataLength() const { return bytes.size() - kHeaderSize; }
};

std::vector<std::uint8_t> segment(std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
                                  std::vector<std::uint8_t> data = {}, std::uint16_t window = 1500) {
  std::vector<std::uint8_t> out(kHeaderSize);
  encodeHeader(SegmentHeader{seq, ack, flags, window}, out.data());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + salt) & 0xff);
  return v;
}

// Two blocks A and B on one wire. Segments addressed to other ports (a
// scripted peer, a stranger) are only recorded.
class Wire {
 public:
  explicit Wire(std::uint32_t start = 1000) : now(start) {}

  std::uint32_t now;
  std::deque<Packet> inFlight;
  std::vector<Packet> sent;  // everything either block sent
  std::function<bool(const Packet&)> drop = [](const Packet&) { return false; };
  Protocol a{Endpoint{0, kPortA}, output(kPortA)};
  Protocol b{Endpoint{0, kPortB}, output(kPortB)};

  void deliverAll() {
    while (!inFlight.empty()) {
      Packet p = std::move(inFlight.front());
      inFlight.pop_front();
      Protocol* target = p.to.port == kPortA ? &a : p.to.port == kPortB ? &b : nullptr;
      if (target && !drop(p)) target->datagram(p.bytes.data(), p.bytes.size(), Endpoint{kLoopback, p.fromPort}, now);
    }
  }
  // Lets `ms` pass in steps of 10 ms, running both workers and the wire.
  void run(std::uint32_t ms) {
    for (std::uint32_t t = 0; t < ms; t += 10) {
      now += 10;
      while (a.timerStep(now)) {
      }
      while (b.timerStep(now)) {
      }
      deliverAll();
    }
  }
  void connectBoth() {
    a.connect(Endpoint{kLoopback, kPortB}, now);
    b.connect(Endpoint{kLoopback, kPortA}, now);
  }
  // Feeds B a segment from the scripted peer.
  void toB(const std::vector<std::uint8_t>& bytes, Endpoint from = kPeer) {
    b.datagram(bytes.data(), bytes.size(), from, now);
  }
  std::vector<Packet> sentTo(const Endpoint& to) const {
    std::vector<Packet> out;
    for (const auto& p : sent) {
      if (p.to == to) out.push_back(p);
    }
    return out;
  }
  // Passive open of B by the scripted peer, whose first data byte is
  // `peerIsn`. Returns B's first data byte.
  std::uint32_t openBFromPeer(std::uint32_t peerIsn) {
    toB(segment(peerIsn - 1, 0, Flag::SYN));
    const SegmentHeader synAck = sentTo(kPeer).back().header();
    EXPECT_EQ(synAck.flags, Flag::SYN | Flag::ACK);
    EXPECT_EQ(synAck.ack, peerIsn);
    toB(segment(peerIsn, synAck.seq + 1, Flag::ACK));
    EXPECT_EQ(b.state(), State::Established);
    return synAck.seq + 1;
  }

 private:
  Protocol::Output output(std::uint16_t fromPort) {
    return [this, fromPort](const std::uint8_t* data, std::size_t length, const Endpoint& to) {
      Packet p{fromPort, to, std::vector<std::uint8_t>(data, data + length)};
      sent.push_back(p);
      inFlight.push_back(std::move(p));
    };
  }
};

std::vector<std::uint8_t> readAll(Protocol& p, std::uint32_t now) {
  std::vector<std::uint8_t> out(p.appCount());
  out.resize(p.read(out.data(), out.size(), now));
  return out;
}

// Sends `data` from `from` to `to` over the wire, reading at the far end as
// bytes arrive.
std::vector<std::uint8_t> transfer(Wire& w, Protocol& from, Protocol& to, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> got;
  std::size_t written = 0;
  for (int round = 0; round < 20000 && got.size() < data.size(); ++round) {
    written += from.write(data.data() + written, data.size() - written);
    w.run(10);
    auto chunk = readAll(to, w.now);
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  return got;
}

TEST(RudpProtocol, ActiveOpenTransferAndGracefulCloseReachClosedOnBothEnds) {
  Wire w;
  EXPECT_TRUE(w.a.connect(Endpoint{kLoopback, kPortB}, w.now));
  w.run(20);
  ASSERT_EQ(w.a.state(), State::Established);
  ASSERT_EQ(w.b.state(), State::Established);

  const auto ab = pattern(5000, 1), ba = pattern(3000, 2);
  EXPECT_EQ(transfer(w, w.a, w.b, ab), ab);
  EXPECT_EQ(transfer(w, w.b, w.a, ba), ba);

  w.a.close(w.now);
  w.run(50);
  EXPECT_EQ(w.a.state(), State::Closed);
  EXPECT_EQ(w.b.state(), State::Closed);
}

TEST(RudpProtocol, SimultaneousOpenEstablishesBothEnds) {
  Wire w;
  w.connectBoth();
  w.run(20);
  EXPECT_EQ(w.a.state(), State::Established);
  EXPECT_EQ(w.b.state(), State::Established);
  const auto data = pattern(2000);
  EXPECT_EQ(transfer(w, w.a, w.b, data), data);
  EXPECT_EQ(transfer(w, w.b, w.a, data), data);
}

// In a simultaneous open B's ACK from SYN_SENT is lost; A learns that its SYN
// arrived only from B's ACK sent out of ESTABLISHED, whose sequence number is
// one higher. B's first data byte must still arrive.
TEST(RudpProtocol, SimultaneousOpenKeepsFirstByteWhenHandshakeAckIsLost) {
  Wire w;
  bool droppedOne = false;
  w.drop = [&](const Packet& p) {
    if (!droppedOne && p.fromPort == kPortB && p.header().flags == Flag::ACK) return droppedOne = true;
    return false;
  };
  w.connectBoth();
  w.run(20);
  ASSERT_TRUE(droppedOne);
  EXPECT_EQ(w.b.state(), State::Established);
  ASSERT_EQ(w.a.state(), State::Established);
  const auto data = pattern(1200, 5);
  EXPECT_EQ(transfer(w, w.b, w.a, data), data);
}

TEST(RudpProtocol, SequenceNumbersWrappingDuringTransferKeepBytesInPlace) {
  // 42949663 * 100 is 2^32 - 1000 (mod 2^32): both ends start just below the
  // wrap of the 32-bit sequence space.
  Wire w(42949663);
  w.connectBoth();
  w.run(20);
  ASSERT_EQ(w.a.state(), State::Established);
  const auto ab = pattern(6000, 3), ba = pattern(6000, 4);
  EXPECT_EQ(transfer(w, w.a, w.b, ab), ab);
  EXPECT_EQ(transfer(w, w.b, w.a, ba), ba);
  EXPECT_LT(w.a.snapshot().sndUna, 10000u);  // the wrap did happen
}

TEST(RudpProtocol, SegmentsThatNoBlockTakesAreAnsweredWithResetAck) {
  struct Case {
    const char* name;
    std::function<void(Wire&)> setUp;
    std::vector<std::uint8_t> segment;
    Endpoint from;
    bool answered;
    std::uint32_t seq, ack;
  };
  // B in SYN_SENT towards the scripted peer.
  auto synSent = [](Wire& w) { w.b.connect(kPeer, w.now), w.b.timerStep(w.now); };
  const std::vector<Case> cases = {
      {"SYN|ACK with a wrong acknowledgement", synSent, segment(500, 77, Flag::SYN | Flag::ACK), kPeer, true, 77,
       501},
      {"ACK before the peer's SYN", synSent, segment(500, 77, Flag::ACK), kPeer, true, 77, 500},
      {"data from a stranger", synSent, segment(900, 40, Flag::ACK | Flag::PSH, pattern(10)), kStranger, true, 40, 910},
      {"FIN to a closed block", [](Wire&) {}, segment(900, 40, Flag::FIN | Flag::ACK), kPeer, true, 40, 901},
      {"a reset is never answered", synSent, segment(900, 40, Flag::RST | Flag::ACK), kStranger, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w;
    c.setUp(w);
    const std::size_t before = w.sent.size();
    w.toB(c.segment, c.from);
    const auto replies = std::vector<Packet>(w.sent.begin() + static_cast<std::ptrdiff_t>(before), w.sent.end());
    if (!c.answered) {
      EXPECT_TRUE(replies.empty());
      continue;
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].to, c.from);
    const SegmentHeader h = replies[0].header();
    EXPECT_EQ(h.flags, Flag::RST | Flag::ACK);
    EXPECT_EQ(h.seq, c.seq);
    EXPECT_EQ(h.ack, c.ack);
    EXPECT_EQ(h.window, 0);
  }
}

TEST(RudpProtocol, StrangerDoesNotRedirectOurSegments) {
  Wire w;
  const std::uint32_t ourIsn = w.openBFromPeer(5000);
  w.toB(segment(123, 456, Flag::ACK | Flag::PSH, pattern(20)), kStranger);
  EXPECT_EQ(w.sentTo(kStranger).size(), 1u);
  EXPECT_EQ(w.b.state(), State::Established);
  std::vector<std::uint8_t> data = pattern(100);
  w.b.write(data.data(), data.size());
  const std::size_t before = w.sentTo(kPeer).size();
  w.b.timerStep(w.now);
  const auto toPeer = w.sentTo(kPeer);
  ASSERT_EQ(toPeer.size(), before + 1);
  EXPECT_EQ(toPeer.back().header().seq, ourIsn);
  EXPECT_EQ(toPeer.back().dataLength(), 100u);
}

TEST(RudpProtocol, DatagramsOutsideTheSizeLimitsChangeNothing) {
  Wire w;
  w.openBFromPeer(5000);
  const auto before = w.b.snapshot();
  const std::size_t sentBefore = w.sent.size();
  auto big = segment(5000, before.sndUna, Flag::ACK | Flag::PSH, pattern(501));  // 513 bytes
  auto small = segment(5000, before.sndUna, Flag::ACK | Flag::PSH);
  small.pop_back();  // 11 bytes
  for (const auto& d : {big, small}) w.toB(d);
  const auto after = w.b.snapshot();
  EXPECT_EQ(after.rcvNext, before.rcvNext);
  EXPECT_EQ(after.appCount, 0u);
  EXPECT_EQ(after.outOfOrderBlocks, 0u);
  EXPECT_EQ(w.sent.size(), sentBefore);
  // A 512-byte datagram is still a segment.
  w.toB(segment(5000, before.sndUna, Flag::ACK | Flag::PSH, pattern(500)));
  EXPECT_EQ(w.b.appCount(), 500u);
}

TEST(RudpProtocol, OutOfOrderDataIsStoredAndMergedWhenTheGapFills) {
  Wire w;
  w.openBFromPeer(5000);
  const std::uint32_t ack = w.b.snapshot().sndUna;
  const auto data = pattern(1100, 9);
  auto part = [&](std::size_t from, std::size_t n) {
    return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                     data.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  w.toB(segment(5600, ack, Flag::ACK | Flag::PSH, part(600, 500)));
  EXPECT_EQ(w.b.snapshot().rcvNext, 5000u);
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 1u);
  EXPECT_EQ(w.sentTo(kPeer).back().header().ack, 5000u);  // the gap is acknowledged at once
  w.toB(segment(5000, ack, Flag::ACK | Flag::PSH, part(0, 500)));
  EXPECT_EQ(w.b.snapshot().rcvNext, 5500u);  // 5500..5600 still missing
  w.toB(segment(5400, ack, Flag::ACK | Flag::PSH, part(400, 200)));  // overlaps both sides
  EXPECT_EQ(w.b.snapshot().rcvNext, 6100u);
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 0u);
  w.run(10);
  EXPECT_EQ(readAll(w.b, w.now), data);
}

TEST(RudpProtocol, OutOfOrderBlocksAreKeptSortedMergedAndCappedAtSixteen) {
  Wire w;
  w.openBFromPeer(10000);
  const std::uint32_t ack = w.b.snapshot().sndUna;
  auto put = [&](std::uint32_t seq, std::size_t n) { w.toB(segment(seq, ack, Flag::ACK, pattern(n))); };
  // Eighteen 10-byte blocks with 10-byte gaps, sent from the far end first.
  for (int i = 17; i >= 0; --i) put(10020 + 20 * static_cast<std::uint32_t>(i), 10);
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 16u);  // the two furthest were lost
  put(10030, 10);  // joins the first two blocks
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 15u);
  put(10000, 20);  // fills the gap at rcvNext: everything contiguous merges
  EXPECT_EQ(w.b.snapshot().rcvNext, 10050u);
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 14u);
  put(10050, 290);
  EXPECT_EQ(w.b.snapshot().rcvNext, 10340u);  // up to the end of the last kept block
  EXPECT_EQ(w.b.snapshot().outOfOrderBlocks, 0u);
}

// Unread bytes in the receive ring may not be overwritten by data that
// arrives out of order further ahead.
TEST(RudpProtocol, OutOfOrderDataNeverOverwritesUnreadBytes) {
  Wire w;
  w.openBFromPeer(0);
  const std::uint32_t ack = w.b.snapshot().sndUna;
  const auto data = pattern(3000, 11);
  auto part = [&](std::size_t from, std::size_t n) {
    return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                     data.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  for (std::uint32_t off = 0; off < 2500; off += 500) w.toB(segment(off, ack, Flag::ACK | Flag::PSH, part(off, 500)));
  // 1500 bytes wait in the application buffer, 1000 in the ring.
  ASSERT_EQ(w.b.appCount(), 1500u);
  ASSERT_EQ(w.b.snapshot().rcvNext, 2500u);
  // Reaches 3100, beyond the 3001 that the ring can place without wrapping
  // onto bytes 1500..1600, which are still unread.
  w.toB(segment(2600, ack, Flag::ACK | Flag::PSH, std::vector<std::uint8_t>(500, 0xEE)));
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 3; ++i) {
    auto chunk = readAll(w.b, w.now);
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(got, part(0, 2500));
}

// Data that comes with (or instead of) the handshake's final ACK reaches the
// application at once and is acknowledged.
TEST(RudpProtocol, DataArrivingInSynRcvdIsDeliveredAndAcknowledged) {
  Wire w;
  w.toB(segment(6999, 0, Flag::SYN));
  const std::uint32_t bIsn = w.sentTo(kPeer).back().header().seq + 1;
  const auto request = pattern(40);
  w.toB(segment(7000, bIsn, Flag::ACK | Flag::PSH, request));
  EXPECT_EQ(w.b.state(), State::Established);
  EXPECT_EQ(readAll(w.b, w.now), request);
  EXPECT_EQ(w.sentTo(kPeer).back().header().ack, 7040u);
}

TEST(RudpProtocol, ReadThatReopensASmallWindowTellsThePeerAtOnce) {
  Wire w;
  w.openBFromPeer(0);
  const std::uint32_t ack = w.b.snapshot().sndUna;
  for (std::uint32_t off = 0; off < 1500; off += 500) w.toB(segment(off, ack, Flag::ACK | Flag::PSH, pattern(500)));
  EXPECT_EQ(w.sentTo(kPeer).back().header().window, 0);
  std::uint8_t buffer[1500];
  const std::size_t before = w.sentTo(kPeer).size();
  EXPECT_EQ(w.b.read(buffer, 200, w.now), 200u);  // a window of 200: not worth a segment
  EXPECT_EQ(w.sentTo(kPeer).size(), before);
  EXPECT_EQ(w.b.read(buffer, 600, w.now), 600u);  // now 800, the peer still believes 0
  ASSERT_EQ(w.sentTo(kPeer).size(), before + 1);
  EXPECT_EQ(w.sentTo(kPeer).back().header().window, 800);
  EXPECT_EQ(w.sentTo(kPeer).back().header().flags, Flag::ACK);
}

TEST(RudpProtocol, PeerFinMovesToLastAckAndItsAckCloses) {
  Wire w;
  const std::uint32_t bIsn = w.openBFromPeer(100);
  w.toB(segment(100, bIsn, Flag::ACK | Flag::PSH, pattern(30)));
  w.toB(segment(130, bIsn, Flag::FIN | Flag::ACK));
  EXPECT_EQ(w.b.state(), State::LastAck);
  const SegmentHeader fin = w.sentTo(kPeer).back().header();
  EXPECT_EQ(fin.flags, Flag::FIN | Flag::ACK);
  EXPECT_EQ(fin.ack, 131u);
  w.toB(segment(131, bIsn + 1, Flag::ACK));
  EXPECT_EQ(w.b.state(), State::Closed);
}

TEST(RudpProtocol, RetransmissionAndGiveUpFollowTheFixedTimer) {
  struct Case {
    const char* name;
    bool established;
    std::uint32_t giveUpMs;  // time of the expiry that gives up
  };
  for (const Case c : {Case{"handshake", false, 14 * 500}, Case{"idle established", true, 122 * 500}}) {
    SCOPED_TRACE(c.name);
    Wire w;
    if (c.established) {
      w.openBFromPeer(100);
    } else {
      w.b.connect(kPeer, w.now);
    }
    w.b.timerStep(w.now);
    const std::uint32_t start = w.now;
    const std::size_t before = w.sentTo(kPeer).size();
    for (std::uint32_t t = 10; t < c.giveUpMs; t += 10) {
      w.now = start + t;
      w.b.timerStep(w.now);
    }
    const auto segments = w.sentTo(kPeer);
    EXPECT_EQ(segments.size() - before, c.giveUpMs / 500 - 1);  // one per expiry but the last
    EXPECT_EQ(segments.back().header().flags, c.established ? Flag::ACK : Flag::SYN);
    EXPECT_NE(w.b.state(), State::Closed);
    w.now = start + c.giveUpMs;
    w.b.timerStep(w.now);
    EXPECT_EQ(w.b.state(), State::Closed);
    EXPECT_EQ(w.sentTo(kPeer).back().header().flags, Flag::RST);
  }
}

TEST(RudpProtocol, DataFromThePeerKeepsAnEstablishedConnectionAlive) {
  Wire w;
  const std::uint32_t bIsn = w.openBFromPeer(100);
  std::uint32_t seq = 100;
  for (int second = 0; second < 90; ++second) {
    w.now += 1000;
    w.b.timerStep(w.now);
    w.toB(segment(seq, bIsn, Flag::ACK | Flag::PSH, pattern(1)));
    seq += 1;
    std::uint8_t byte;
    w.b.read(&byte, 1, w.now);
  }
  EXPECT_EQ(w.b.state(), State::Established);
}

TEST(RudpProtocol, LostSegmentsAreResentFromTheOldestUnacknowledgedByte) {
  Wire w;
  w.connectBoth();
  w.run(20);
  int dropped = 0;
  w.drop = [&](const Packet& p) {
    // Lose every fifth data segment from A.
    if (p.fromPort == kPortA && p.dataLength() > 0) return ++dropped % 5 == 0;
    return false;
  };
  const auto data = pattern(20000, 6);
  EXPECT_EQ(transfer(w, w.a, w.b, data), data);
  EXPECT_GT(dropped, 10);
}

}  // namespace
}  // namespace Rudp
