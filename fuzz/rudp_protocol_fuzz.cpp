// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the reliable-UDP protocol core with a sequence of datagrams from a
// peer and from strangers, timer ticks and application calls, and checks
// after every step what it promises: its ring bounds, the sizes of what it
// sends, and that it never hands the application more than was asked for.
// Sequence and acknowledgement numbers may be given relative to the core's
// own, so that the run reaches the states behind the handshake. Once open,
// the connection must stay with its peer whatever anyone else sends.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "rudp/protocol.h"
#include "rudp/segment.h"

using fuzzing::check;

namespace {

const Rudp::Endpoint kLocal{0x0A000001, 5000};
const Rudp::Endpoint kPeers[3] = {{0x0A000002, 6000}, {0x0A000002, 6001}, {0xC0A80101, 6000}};

void checkInvariants(const Rudp::Protocol& p) {
  const auto s = p.snapshot();
  check(Rudp::seqDiff(s.sndNext, s.sndUna) >= 0 && Rudp::seqDiff(s.sndEnd, s.sndNext) >= 0);
  check(s.sndEnd - s.sndUna <= Rudp::kAppBufferSize);
  check(Rudp::seqDiff(s.rcvNext, s.consumedSeq) >= 0 && s.rcvNext - s.consumedSeq <= Rudp::kRingSize);
  check(s.outOfOrderBlocks <= 16);
  check(s.appCount <= Rudp::kAppBufferSize);
  check(s.ownWindow <= Rudp::kAppBufferSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  std::size_t sent = 0;
  Rudp::Protocol p(kLocal, [&](const std::uint8_t*, std::size_t length, const Rudp::Endpoint&) {
    check(length >= Rudp::kHeaderSize && length <= Rudp::kMaxDatagram);
    ++sent;
  });
  std::uint32_t now = in.u32();  // any origin: the tick count wraps
  std::vector<std::uint8_t> datagram;
  std::uint8_t buffer[4000];
  for (int steps = 0; !in.empty() && steps < 2000; ++steps) {
    switch (in.u8() % 8) {
      case 0:
      case 1:
      case 2: {
        const std::uint8_t mode = in.u8();
        const auto s = p.snapshot();
        Rudp::SegmentHeader h;
        h.seq = mode & 0x40 ? s.rcvNext + static_cast<std::int8_t>(in.u8()) * 16u : in.u32();
        h.ack = mode & 0x80 ? s.sndNext - static_cast<std::int8_t>(in.u8()) : in.u32();
        h.flags = in.u8();
        h.window = in.u16();
        const std::size_t want = in.u16() % 600;
        std::size_t got = 0;
        const std::uint8_t* bytes = in.take(want, got);
        datagram.assign(Rudp::kHeaderSize, 0);
        Rudp::encodeHeader(h, datagram.data());
        datagram.insert(datagram.end(), bytes, bytes + got);
        if (mode & 0x20) datagram.resize(mode & 0x0F);  // a runt
        const Rudp::Endpoint& from = kPeers[mode % 3];
        p.datagram(datagram.data(), datagram.size(), from, now);
        // An open connection belongs to its peer: nobody else moves or ends it.
        if (s.state == Rudp::State::Established && !(from == s.remote)) {
          const auto after = p.snapshot();
          check(after.state == Rudp::State::Established && after.remote == s.remote);
        }
        break;
      }
      case 3:
        now += in.u16();
        p.timerStep(now);
        break;
      case 4: {
        const std::size_t n = in.u16() % sizeof buffer;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(i);
        check(p.write(buffer, n) <= n);
        break;
      }
      case 5: {
        const std::size_t n = in.u16() % sizeof buffer;
        const std::size_t before = p.appCount();
        const std::size_t got = p.read(buffer, n, now);
        check(got <= n && got <= before);
        break;
      }
      case 6: p.connect(kPeers[in.u8() % 3], now); break;
      default:
        if (in.u8() & 1) p.close(now);
        else p.abort(now);
        break;
    }
    checkInvariants(p);
    p.takeChanged();
  }
  return 0;
}
