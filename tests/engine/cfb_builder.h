// SPDX-License-Identifier: GPL-3.0-or-later
// A deliberately simple compound-file writer for test inputs, independent of
// the engine's writer: FAT sectors first, then directory, MiniFAT, mini
// stream and the large streams, siblings chained through right links.
// It records where everything went so tests can damage it precisely.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace engine_testing {

struct CfbNode {
  std::u16string name;
  bool storage = false;
  std::vector<std::uint8_t> data;
  // parent is an index into the same node vector, and that node's directory record is parent + 1,
  // because the root takes record 0.
  int parent = -1;  // index of a storage node, -1 for the root
};

// Returned by buildCfb: the file bytes plus where the FAT, the directory and each stream were
// placed, with helpers that find and patch 32-bit fields so tests can damage a file at a known
// spot.
struct CfbLayout {
  std::vector<std::uint8_t> bytes;
  std::uint32_t fatSectors = 0;
  std::uint32_t firstDirectory = 0;
  // Holds 0xFFFFFFFE (end of chain) for storages and empty streams, which get no sectors.
  std::vector<std::uint32_t> startSector;  // per node (mini sectors for small streams)
  // The 512-byte header comes first, so sector s starts one sector later; sector 2 is at 512 +
  // 1024 = 1536.
  static std::size_t sectorOffset(std::uint32_t s) { return 512 + std::size_t{s} * 512; }
  // Directory records are 128 bytes, four to a sector, in consecutive sectors from firstDirectory;
  // record 5 is the second directory sector plus 128.
  std::size_t directoryRecord(std::uint32_t index) const { return sectorOffset(firstDirectory) + 128 * std::size_t{index}; }
  // Valid because buildCfb puts the FAT in sectors 0 to fatSectors - 1, each with 128 four-byte
  // entries; entry 130 is in FAT sector 1 at byte 8.
  std::size_t fatEntry(std::uint32_t s) const { return sectorOffset(s / 128) + 4 * (s % 128); }
  // Reads and writes use host byte order with no bounds check, so the offset must leave four bytes
  // inside bytes.
  void put32(std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  std::uint32_t get32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

// Region sizes are fixed before anything is written, because the FAT count depends on all the
// rest. Sectors then follow in order: FAT, DIFAT, directory, MiniFAT, mini stream, and each large
// stream in node order.
inline CfbLayout buildCfb(const std::vector<CfbNode>& nodes) {
  CfbLayout out;
  const std::uint32_t n = static_cast<std::uint32_t>(nodes.size()) + 1;  // + root
  // Rounds up to whole sectors of four records; seven nodes plus the root give n = 8 and two
  // sectors.
  const std::uint32_t dirSectors = (n + 3) / 4;
  std::vector<std::uint8_t> mini;
  out.startSector.assign(nodes.size(), 0xFFFFFFFE);
  // Streams below the 4096-byte cutoff written into the header go to the mini stream, each
  // starting on a 64-byte mini sector. A 100-byte stream takes two mini sectors and 28 zero bytes
  // of padding.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i].storage && !nodes[i].data.empty() && nodes[i].data.size() < 4096) {
      // Counted in mini sectors from the start of the mini stream, not in file sectors.
      out.startSector[i] = static_cast<std::uint32_t>(mini.size() / 64);
      mini.insert(mini.end(), nodes[i].data.begin(), nodes[i].data.end());
      mini.resize((mini.size() + 63) / 64 * 64);
    }
  const std::uint32_t miniSectors = static_cast<std::uint32_t>(mini.size() / 64);
  const std::uint32_t miniFatSectors = (miniSectors + 127) / 128;
  // The mini stream itself occupies whole 512-byte sectors of eight mini sectors each, and the
  // MiniFAT holds 128 entries per sector.
  const std::uint32_t miniStreamSectors = static_cast<std::uint32_t>((mini.size() + 511) / 512);
  // Large streams round up to whole sectors: 5000 bytes need 10, and exactly 4096 bytes need 8.
  std::uint32_t big = 0;
  for (const auto& node : nodes)
    if (!node.storage && node.data.size() >= 4096) big += static_cast<std::uint32_t>((node.data.size() + 511) / 512);
  // Every sector except the FAT and DIFAT ones, which the loop below sizes.
  const std::uint32_t rest = dirSectors + miniFatSectors + miniStreamSectors + big;
  // FAT sectors first, then DIFAT sectors when the header's 109 slots do not
  // suffice, then everything else.
  std::uint32_t f = 1;
  std::uint32_t g = 0;
  for (;;) {
    // g DIFAT sectors are needed only past the 109 header slots, and each one holds 127 FAT sector
    // numbers plus a link to the next.
    g = f <= 109 ? 0 : (f - 109 + 126) / 127;
    // Stops at the smallest f whose 128-entry sectors can describe every sector, themselves
    // included; with rest = 20, f = 1 already covers 21 sectors.
    if ((rest + f + g + 127) / 128 <= f) break;
    ++f;
  }
  out.fatSectors = f;
  out.firstDirectory = f + g;
  const std::uint32_t total = f + g + rest;
  out.bytes.assign(512 + std::size_t{total} * 512, 0);
  // Entries start as 0xFFFFFFFF, the free marker, so every sector outside a chain reads as free.
  std::vector<std::uint32_t> fat(f * 128, 0xFFFFFFFF);
  // Links count consecutive sectors from start and ends the last with 0xFFFFFFFE; a count of zero
  // writes nothing.
  auto chain = [&](std::uint32_t start, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) fat[start + k] = k + 1 == count ? 0xFFFFFFFE : start + k + 1;
  };
  // FAT sectors are marked 0xFFFFFFFD and DIFAT sectors 0xFFFFFFFC, the compound-file markers for
  // these two sector kinds.
  for (std::uint32_t k = 0; k < f; ++k) fat[k] = 0xFFFFFFFD;
  // DIFAT sector k lists FAT sectors from 109 + 127k, with unused slots free, and its last slot
  // names the next DIFAT sector or ends the chain. With f = 200 and g = 1, slots 0 to 90 hold
  // sectors 109 to 199.
  for (std::uint32_t k = 0; k < g; ++k) {
    fat[f + k] = 0xFFFFFFFC;
    std::vector<std::uint32_t> difat(128, 0xFFFFFFFF);
    for (std::uint32_t i = 0; i < 127; ++i)
      if (109 + k * 127 + i < f) difat[i] = 109 + k * 127 + i;
    difat[127] = k + 1 < g ? f + k + 1 : 0xFFFFFFFE;
    std::memcpy(out.bytes.data() + CfbLayout::sectorOffset(f + k), difat.data(), 512);
  }
  chain(out.firstDirectory, dirSectors);
  const std::uint32_t miniFatStart = out.firstDirectory + dirSectors;
  chain(miniFatStart, miniFatSectors);
  const std::uint32_t miniStreamStart = miniFatStart + miniFatSectors;
  chain(miniStreamStart, miniStreamSectors);
  std::uint32_t next = miniStreamStart + miniStreamSectors;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i].storage && nodes[i].data.size() >= 4096) {
      const auto count = static_cast<std::uint32_t>((nodes[i].data.size() + 511) / 512);
      out.startSector[i] = next;
      chain(next, count);
      std::memcpy(out.bytes.data() + CfbLayout::sectorOffset(next), nodes[i].data.data(), nodes[i].data.size());
      next += count;
    }
  // Written only after every chain is set; f * 128 entries fill exactly the f FAT sectors.
  std::memcpy(out.bytes.data() + 512, fat.data(), fat.size() * 4);
  std::vector<std::uint32_t> miniFat(miniFatSectors * 128, 0xFFFFFFFF);
  // Walks the small streams in the same order as the first pass, so each MiniFAT chain starts at
  // the mini sector assigned there.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i].storage && !nodes[i].data.empty() && nodes[i].data.size() < 4096) {
      const auto count = static_cast<std::uint32_t>((nodes[i].data.size() + 63) / 64);
      for (std::uint32_t k = 0; k < count; ++k)
        miniFat[out.startSector[i] + k] = k + 1 == count ? 0xFFFFFFFE : out.startSector[i] + k + 1;
    }
  // Skipped when there are no small streams, since the MiniFAT and the mini stream then both have
  // zero sectors.
  if (!miniFat.empty()) std::memcpy(out.bytes.data() + CfbLayout::sectorOffset(miniFatStart), miniFat.data(), miniFat.size() * 4);
  if (!mini.empty()) std::memcpy(out.bytes.data() + CfbLayout::sectorOffset(miniStreamStart), mini.data(), mini.size());

  // Directory: root is 0, node i is i + 1.
  auto record = [&](std::uint32_t index) { return out.bytes.data() + out.directoryRecord(index); };
  // Characters are stored as 16-bit little-endian units. The length counts bytes, including a
  // terminator the zeroed buffer already holds, so "Root Entry" gives 22.
  auto name = [&](std::uint32_t index, const std::u16string& text, std::uint8_t type) {
    std::uint8_t* r = record(index);
    for (std::size_t c = 0; c < text.size(); ++c) {
      r[2 * c] = static_cast<std::uint8_t>(text[c]);
      r[2 * c + 1] = static_cast<std::uint8_t>(text[c] >> 8);
    }
    const auto len = static_cast<std::uint16_t>(2 * (text.size() + 1));
    std::memcpy(r + 64, &len, 2);
    // Type 5 marks the root, 1 a storage and 2 a stream; byte 67 is the colour, and the left,
    // right and child links at 68, 72 and 76 start as none.
    r[66] = type;
    r[67] = 1;
    const std::uint32_t none = 0xFFFFFFFF;
    std::memcpy(r + 68, &none, 4);
    std::memcpy(r + 72, &none, 4);
    std::memcpy(r + 76, &none, 4);
  };
  name(0, u"Root Entry", 5);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) name(i + 1, nodes[i].name, nodes[i].storage ? 1 : 2);
  // Records after the last node in the final directory sector keep type 0, unused, but still get
  // the no-link value in all three link fields.
  for (std::uint32_t i = n; i < dirSectors * 4; ++i) {
    const std::uint32_t none = 0xFFFFFFFF;
    std::memcpy(record(i) + 68, &none, 4);
    std::memcpy(record(i) + 72, &none, 4);
    std::memcpy(record(i) + 76, &none, 4);
  }
  // Children of each parent chained by right links, first one as the child.
  std::vector<std::uint32_t> last(n, 0);
  // Siblings form a plain right-linked list in node order, with no sorting by name. last holds
  // each parent's latest child, and 0 means none yet; that works because record 0 is the root and
  // is never a child.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t parent = nodes[i].parent < 0 ? 0 : static_cast<std::uint32_t>(nodes[i].parent) + 1;
    const std::uint32_t me = i + 1;
    if (last[parent] == 0) std::memcpy(record(parent) + 76, &me, 4);
    else std::memcpy(record(last[parent]) + 72, &me, 4);
    last[parent] = me;
    // Storages get start 0. Small streams get a mini sector, large ones a sector number, and empty
    // ones end of chain; size is always the data length.
    const std::uint32_t start = nodes[i].storage ? 0 : out.startSector[i];
    const auto size = static_cast<std::uint32_t>(nodes[i].data.size());
    std::memcpy(record(me) + 116, &start, 4);
    std::memcpy(record(me) + 120, &size, 4);
  }
  // The root's stream is the mini stream, and its size is the padded length, so a lone 100-byte
  // small stream gives a root size of 128.
  const std::uint32_t rootStart = mini.empty() ? 0xFFFFFFFE : miniStreamStart;
  const auto rootSize = static_cast<std::uint32_t>(mini.size());
  std::memcpy(record(0) + 116, &rootStart, 4);
  std::memcpy(record(0) + 120, &rootSize, 4);

  std::uint8_t* h = out.bytes.data();
  const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h, sig, 8);
  auto p16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(h + at, &v, 2); };
  p16(24, 0x3E);
  p16(26, 3);
  p16(28, 0xFFFE);
  // Sector shift 9 and mini sector shift 6 give the 512- and 64-byte sizes this builder assumes
  // everywhere.
  p16(30, 9);
  p16(32, 6);
  out.put32(44, f);
  out.put32(48, out.firstDirectory);
  // Matches the threshold used above to split small from large streams.
  out.put32(56, 4096);
  out.put32(60, miniFatSectors ? miniFatStart : 0xFFFFFFFE);
  out.put32(64, miniFatSectors);
  out.put32(68, g ? f : 0xFFFFFFFE);
  out.put32(72, g);
  // The header lists the first 109 FAT sectors directly; any others are reached through the DIFAT
  // chain starting at sector f.
  for (std::uint32_t i = 0; i < 109; ++i) out.put32(76 + 4 * i, i < f ? i : 0xFFFFFFFF);
  return out;
}

// Deterministic filler: the same n and seed always give the same bytes, so tests can compare
// copies byte for byte.
inline std::vector<std::uint8_t> patternBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    // Each byte is bits 16 to 23 of a 32-bit linear congruential state that wraps modulo 2^32.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

}  // namespace engine_testing
