// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-byte block hash that the clock and the manager compute over a chunk
// of the clock's memory: the remainder of the data, read as a polynomial over
// GF(2) (bytes in order, most significant bit first), modulo
// x^193 + x^73 + 1, of which the low 128 bits are kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace device {

using BlockDigest = std::array<std::uint8_t, 16>;

class BlockHash {
 public:
  void update(const std::uint8_t* bytes, std::size_t size);
  // w0..w3 little-endian.
  BlockDigest digest() const;

 private:
  std::uint32_t w_[7] = {};
};

BlockDigest blockHash(const std::uint8_t* bytes, std::size_t size);

}  // namespace device
