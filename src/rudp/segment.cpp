// SPDX-License-Identifier: GPL-3.0-or-later
#include "rudp/segment.h"

namespace Rudp {

namespace {

// Stores v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04 at p[0] to
// p[3].
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Reverses put32: the bytes 01 02 03 04 read back as 0x01020304.
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// Writes out[0] through out[11], so out must have room for kHeaderSize bytes; byte 8 is always
// written as zero.
void encodeHeader(const SegmentHeader& header, std::uint8_t* out) {
  put32(out, header.seq);
  put32(out + 4, header.ack);
  out[8] = 0;
  out[9] = header.flags;
  out[10] = static_cast<std::uint8_t>(header.window >> 8);
  out[11] = static_cast<std::uint8_t>(header.window);
}

// Reads in[0] through in[11], but byte 8 is skipped, so a nonzero byte 8 decodes the same as zero.
SegmentHeader decodeHeader(const std::uint8_t* in) {
  SegmentHeader h;
  h.seq = get32(in);
  h.ack = get32(in + 4);
  h.flags = in[9];
  // Bytes 10 and 11 rejoin high byte first: 0x01 0xF4 gives a window of 500.
  h.window = static_cast<std::uint16_t>((in[10] << 8) | in[11]);
  return h;
}

}  // namespace Rudp
