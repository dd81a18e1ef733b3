// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor.h"

#include <map>
#include <stdexcept>
#include <unordered_map>

namespace templategen {

namespace {

constexpr std::uint32_t kMaxRules = 1024 - 256;  // 10-bit codes
constexpr std::uint32_t kMaxExpansion = 256;
// A rule costs 4 bytes; each use saves one 10-bit code.
constexpr std::uint32_t kMinUses = 4;
constexpr std::uint32_t kCheckpointEvery = 128;

}  // namespace

Compressed compress(const std::vector<std::uint8_t>& bytes) {
  // Checkpoints and the final offset are stored in 16 bits, so anything over 0xFFFF bytes is
  // rejected before any work.
  if (bytes.size() > 0xFFFF) throw std::runtime_error("template larger than 64 KiB");
  std::vector<std::uint16_t> seq(bytes.begin(), bytes.end());
  // Expansion length per code: each literal byte stands for 1 byte, and each new rule appends its
  // own entry.
  std::vector<std::uint32_t> length(256, 1);
  Compressed c;
  while (c.rules.size() < kMaxRules) {
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    for (std::size_t i = 0; i + 1 < seq.size(); ++i) {
      // Pairs whose expansion would pass 256 bytes are skipped, because len - 1 must fit the 8
      // bits at 24-31.
      if (length[seq[i]] + length[seq[i + 1]] > kMaxExpansion) continue;
      ++counts[std::uint32_t{seq[i]} << 16 | seq[i + 1]];
    }
    std::uint32_t best = 0, bestCount = 0;
    for (const auto& [pair, n] : counts)
      if (n > bestCount || (n == bestCount && pair < best)) best = pair, bestCount = n;
    if (bestCount < kMinUses) break;
    const std::uint16_t left = static_cast<std::uint16_t>(best >> 16), right = static_cast<std::uint16_t>(best & 0xFFFF);
    const auto code = static_cast<std::uint16_t>(256 + c.rules.size());
    const std::uint32_t len = length[left] + length[right];
    // Example: two literal codes give len 2, which is stored as 1 in the top byte.
    c.rules.push_back(left | (std::uint32_t{right} << 12) | ((len - 1) << 24));
    length.push_back(len);
    std::vector<std::uint16_t> next;
    next.reserve(seq.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
      // Replacement runs left to right and consumes both codes of each match before looking
      // further.
      if (i + 1 < seq.size() && seq[i] == left && seq[i + 1] == right) {
        next.push_back(code);
        ++i;
      } else {
        next.push_back(seq[i]);
      }
    }
    seq.swap(next);
  }
  c.codeCount = static_cast<std::uint32_t>(seq.size());
  // Round up to whole bytes, e.g. 3 codes take 30 bits and so 4 bytes.
  c.codes.assign((seq.size() * 10 + 7) / 8, 0);
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (i % kCheckpointEvery == 0) c.checkpoints.push_back(static_cast<std::uint16_t>(offset));
    for (int b = 0; b < 10; ++b)
      if (seq[i] >> b & 1) c.codes[(i * 10 + b) / 8] |= static_cast<std::uint8_t>(1u << ((i * 10 + b) % 8));
    offset += length[seq[i]];
  }
  c.size = offset;
  return c;
}

std::vector<std::uint8_t> decompress(const Compressed& c) {
  std::vector<std::uint8_t> out;
  auto expand = [&](auto& self, std::uint32_t code) -> void {
    if (code < 256) {
      out.push_back(static_cast<std::uint8_t>(code));
      return;
    }
    // at() throws on a code with no rule.
    const std::uint32_t rule = c.rules.at(code - 256);
    self(self, rule & 0xFFF);
    self(self, (rule >> 12) & 0xFFF);
  };
  for (std::uint32_t i = 0; i < c.codeCount; ++i) {
    std::uint32_t code = 0;
    for (int b = 0; b < 10; ++b) code |= ((c.codes[(i * 10 + b) / 8] >> ((i * 10 + b) % 8)) & 1u) << b;
    expand(expand, code);
  }
  return out;
}

}  // namespace templategen
