// SPDX-License-Identifier: GPL-3.0-or-later
// The templates' compressed form: pair rules over 10-bit codes.
//
// Rule k stands for code 256 + k: left code in bits 0-11, right code in bits
// 12-23, expansion length - 1 in bits 24-31. Codes are packed 10 bits each,
// least significant bit first; checkpoint j is the decompressed offset at
// which code 128 j starts, so any byte can be reached by decoding at most
// 127 codes before it.
#pragma once

#include <cstdint>
#include <vector>

namespace templategen {

struct Compressed {
  std::vector<std::uint32_t> rules;
  std::vector<std::uint8_t> codes;  // packed
  std::uint32_t codeCount = 0;
  std::vector<std::uint16_t> checkpoints;
  std::uint32_t size = 0;
};

// Repeatedly replaces the most frequent pair of adjacent codes by a new rule
// while that pays for the rule. Inputs must be below 64 KiB (16-bit
// checkpoints).
Compressed compress(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> decompress(const Compressed& c);

}  // namespace templategen
