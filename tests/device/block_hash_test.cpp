// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/block_hash.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>
#include <vector>

namespace {

// The remainder of the message polynomial (most significant bit of each byte
// first) modulo x^193 + x^73 + 1, by long division one bit at a time.
device::BlockDigest reference(const std::vector<std::uint8_t>& bytes) {
  std::bitset<194> r;
  for (std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      r <<= 1;
      r[0] = ((byte >> bit) & 1) != 0;
      if (r[193]) {
        r[193] = false;
        r.flip(73);
        r.flip(0);
      }
    }
  }
  device::BlockDigest d{};
  for (std::size_t i = 0; i < 128; ++i)
    if (r[i]) d[i / 8] = static_cast<std::uint8_t>(d[i / 8] | (1u << (i % 8)));
  return d;
}

TEST(BlockHash, KnownDigests) {
  const std::string abc = "abc";
  const device::BlockDigest digest = device::blockHash(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
  EXPECT_EQ(digest, (device::BlockDigest{0x63, 0x62, 0x61}));
  EXPECT_EQ(device::blockHash(nullptr, 0), device::BlockDigest{});
}

TEST(BlockHash, EqualsThePolynomialRemainder) {
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 24u, 25u, 26u, 100u, 1020u, 1404u}) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(device::blockHash(bytes.data(), bytes.size()), reference(bytes)) << size;
  }
  // All ones reaches every folding path.
  const std::vector<std::uint8_t> ones(64, 0xFF);
  EXPECT_EQ(device::blockHash(ones.data(), ones.size()), reference(ones));
  // Fed in pieces, the register goes on where it stopped.
  std::vector<std::uint8_t> bytes(300);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  device::BlockHash h;
  h.update(bytes.data(), 100);
  h.update(bytes.data() + 100, 200);
  EXPECT_EQ(h.digest(), reference(bytes));
}

}  // namespace
