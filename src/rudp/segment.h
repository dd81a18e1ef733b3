// SPDX-License-Identifier: GPL-3.0-or-later
// The segment format of the reliable-UDP stream.
//
// One UDP datagram carries one segment: a 12-byte big-endian header followed
// by 0 to 500 data bytes.
//
//   offset 0  4  sequence number of the first data byte
//   offset 4  4  acknowledgement: next byte expected from the peer
//   offset 8  1  0
//   offset 9  1  flags (FIN 0x01, SYN 0x02, RST 0x04, PSH 0x08, ACK 0x10)
//   offset 10 2  window: bytes the sender can still accept
#pragma once

#include <cstddef>
#include <cstdint>

namespace Rudp {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxSegmentData = 500;
inline constexpr std::size_t kMaxDatagram = kHeaderSize + kMaxSegmentData;  // 512
inline constexpr std::size_t kReceiveDatagramSize = 2048;
inline constexpr std::size_t kRingSize = 1501;
inline constexpr std::size_t kAppBufferSize = 1500;

namespace Flag {
inline constexpr std::uint8_t FIN = 0x01;
inline constexpr std::uint8_t SYN = 0x02;
inline constexpr std::uint8_t RST = 0x04;
inline constexpr std::uint8_t PSH = 0x08;
inline constexpr std::uint8_t ACK = 0x10;
// What state decisions look at: PSH is ignored.
inline constexpr std::uint8_t kStateMask = FIN | SYN | RST | ACK;
}  // namespace Flag

struct SegmentHeader {
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
};

// Writes the 12 header bytes in network byte order.
void encodeHeader(const SegmentHeader& header, std::uint8_t* out);
// Reads 12 header bytes; byte 8 is not interpreted.
SegmentHeader decodeHeader(const std::uint8_t* in);

// Signed distance a - b between two wrapping 32-bit sequence numbers.
inline std::int32_t seqDiff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

}  // namespace Rudp
