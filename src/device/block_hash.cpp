// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/block_hash.h"

#include "clockdata/tabro_device_data.h"

namespace device {

void BlockHash::update(const std::uint8_t* bytes, std::size_t size) {
  // Seven 32-bit words, w0 lowest. Each byte multiplies the register by x^8
  // and adds the byte; the terms of degree 193..200 that this produces (bits
  // 1..8 of w6) fold back as x^(k-193) and x^(k-120).
  std::uint32_t w0 = w_[0], w1 = w_[1], w2 = w_[2], w3 = w_[3], w4 = w_[4], w5 = w_[5], w6 = w_[6];
  for (std::size_t i = 0; i < size; ++i) {
    w6 = (w6 << 8) | (w5 >> 24);
    w5 = (w5 << 8) | (w4 >> 24);
    w4 = (w4 << 8) | (w3 >> 24);
    w3 = (w3 << 8) | (w2 >> 24);
    w2 = (w2 << 8) | (w1 >> 24);
    w1 = (w1 << 8) | (w0 >> 24);
    w0 = (w0 << 8) | bytes[i];
    const std::uint32_t f = w6 & 0x1FE;
    w6 &= ~0x1FEu;
    w0 ^= f >> 1;
    w2 ^= f << 8;
  }
  w_[0] = w0, w_[1] = w1, w_[2] = w2, w_[3] = w3, w_[4] = w4, w_[5] = w5, w_[6] = w6;
}

BlockDigest BlockHash::digest() const {
  BlockDigest d;
  for (int i = 0; i < 4; ++i) clockdata::putU32(d.data() + 4 * i, w_[i]);
  return d;
}

BlockDigest blockHash(const std::uint8_t* bytes, std::size_t size) {
  BlockHash h;
  h.update(bytes, size);
  return h.digest();
}

}  // namespace device
