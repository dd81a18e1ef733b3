// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/template_store.h"

#include <algorithm>

namespace engine {

namespace {

// Code i starts at bit 10 i. That bit is always even, so its shift within the byte is 0, 2, 4 or 6
// and the code fits in two bytes. For example, i = 3 gives bit 30, byte 3 and shift 6: the top two
// bits of byte 3, then byte 4. The second byte is read only when it lies inside the (codeCount *
// 10 + 7) / 8 packed bytes.
std::uint32_t codeAt(const CompressedTemplate& t, std::uint32_t i) {
  const std::uint32_t bit = 10 * i;
  const std::uint32_t byte = bit / 8;
  std::uint32_t word = t.codes[byte];
  if (byte + 1 < (t.codeCount * 10 + 7) / 8) word |= std::uint32_t{t.codes[byte + 1]} << 8;
  return (word >> (bit % 8)) & 0x3FF;
}

std::uint32_t expansionLength(const CompressedTemplate& t, std::uint32_t code) {
  // A literal code yields one byte; a rule keeps its length minus 1 in the top 8 bits, so an
  // expansion is 1 to 256 bytes.
  return code < 256 ? 1 : (t.rules[code - 256] >> 24) + 1;
}

// Writes the bytes of code's expansion that fall in [from, to), the
// expansion starting at position at. Rules nest at most 255 deep (each level
// adds at least one byte to a 256-byte expansion).
void expand(const CompressedTemplate& t, std::uint32_t code, std::uint32_t at, std::uint32_t from, std::uint32_t to,
            std::uint8_t* destination) {
  if (code < 256) {
    if (at >= from && at < to) destination[at - from] = static_cast<std::uint8_t>(code);
    return;
  }
  const std::uint32_t rule = t.rules[code - 256];
  const std::uint32_t left = rule & 0xFFF;
  const std::uint32_t leftLength = expansionLength(t, left);
  // A half is expanded only when it overlaps [from, to); halves wholly outside the window are
  // skipped without recursing.
  if (at < to && at + leftLength > from) expand(t, left, at, from, to, destination);
  const std::uint32_t rightAt = at + leftLength;
  const std::uint32_t right = (rule >> 12) & 0xFFF;
  if (rightAt < to && rightAt + expansionLength(t, right) > from) expand(t, right, rightAt, from, to, destination);
}

}  // namespace

const CompressedTemplate* findTemplate(int reportType) {
  for (std::size_t i = 0; i < kTemplateCount; ++i)
    if (kTemplates[i].reportType == reportType) return &kTemplates[i];
  return nullptr;
}

const CompressedTemplate* findTemplate(Operation operation) { return findTemplate(operationNumber(operation)); }

const SheetBlocks* findSheetBlocks(Operation operation, int kind) {
  const int key = operationNumber(operation) + 256 * kind;
  for (std::size_t i = 0; i < kSheetBlockCount; ++i)
    if (kSheetBlocks[i].reportType == key) return &kSheetBlocks[i];
  return nullptr;
}

bool decompressTemplate(const CompressedTemplate& t, std::uint32_t offset, std::uint32_t length, std::uint8_t* destination) {
  // The bound check subtracts rather than adding offset + length, so a large length cannot wrap
  // past t.size.
  if (offset > t.size || length > t.size - offset) return false;
  if (length == 0) return true;
  // The last checkpoint at or before offset.
  const std::uint16_t* last = std::upper_bound(t.checkpoints, t.checkpoints + t.checkpointCount, offset) - 1;
  // Checkpoint j marks where code 128 j starts. For example, with checkpoints 0, 3900 and 7800 and
  // offset 5000, last points to 3900 and decoding starts at code 128.
  std::uint32_t code = static_cast<std::uint32_t>(last - t.checkpoints) * 128;
  std::uint32_t at = *last;
  const std::uint32_t end = offset + length;
  for (; code < t.codeCount && at < end; ++code) {
    const std::uint32_t c = codeAt(t, code);
    const std::uint32_t n = expansionLength(t, c);
    // Codes that end at or before offset only advance at; from the first code that overlaps offset
    // on, each code is expanded into the window.
    if (at + n > offset) expand(t, c, at, offset, end, destination);
    at += n;
  }
  // False when the codes run out before the requested end.
  return at >= end;
}

bool decompressTemplate(int reportType, std::uint32_t offset, std::uint32_t length, std::uint8_t* destination) {
  const CompressedTemplate* t = findTemplate(reportType);
  return t != nullptr && decompressTemplate(*t, offset, length, destination);
}

}  // namespace engine
