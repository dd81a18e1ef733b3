// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-made workbooks for the upload readers: sheets of text, number and
// blank cells written as plain BIFF8 records (LABEL, NUMBER, BLANK) in a
// compound file, independent of the engine's writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/cfb_builder.h"

namespace engine_testing {

// One cell of a hand-made sheet. Only the field that matches kind is written out: text for kText,
// number for kNumber, and neither for kBlank.
struct UploadCell {
  enum Kind { kText, kNumber, kBlank } kind = kBlank;
  std::u16string text;
  double number = 0;
};

struct UploadSheetDef {
  std::u16string name = u"Sheet1";
  // Keyed by (row, column), so cells are written row by row and, within a row, by column, whatever
  // order they were set in. Setting the same position again replaces the earlier cell.
  std::map<std::pair<int, int>, UploadCell> cells;
  void text(int row, int column, std::u16string t) { cells[{row, column}] = {UploadCell::kText, std::move(t), 0}; }
  void number(int row, int column, double v) { cells[{row, column}] = {UploadCell::kNumber, {}, v}; }
  void blank(int row, int column) { cells[{row, column}] = {UploadCell::kBlank, {}, 0}; }
};

class RecordBytes {
 public:
  std::vector<std::uint8_t> bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  // Low byte first: u16(0x0809) appends 0x09, then 0x08.
  void u16(unsigned v) { u8(v & 0xFF), u8(v >> 8 & 0xFF); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  // A record is its type, then its payload length (two bytes each), then the payload.
  void record(unsigned type, const std::vector<std::uint8_t>& data) {
    u16(type);
    u16(static_cast<unsigned>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
};

inline std::vector<std::uint8_t> uploadWorkbookStream(const std::vector<UploadSheetDef>& sheets) {
  auto bof = [](unsigned kind) {
    RecordBytes b;
    // BIFF8 BOF payload: version 0x0600, the substream kind passed in, then zero fields and the
    // version again.
    b.u16(0x0600), b.u16(kind), b.u16(0), b.u16(0), b.u32(0), b.u32(0x0600);
    return b.bytes;
  };
  RecordBytes g;
  g.record(0x0809, bof(0x0005));
  std::vector<std::size_t> boundAt;
  for (const UploadSheetDef& s : sheets) {
    RecordBytes d;
    // BOUNDSHEET payload: a four-byte stream position left at zero for now, two zero bytes, the
    // name length in characters (one byte), and 1 marking the name as 16-bit characters.
    d.u32(0), d.u8(0), d.u8(0), d.u8(static_cast<unsigned>(s.name.size())), d.u8(1);
    for (char16_t c : s.name) d.u16(c);
    // The +4 skips the record's type and length, so this offset points at the position field
    // inside the payload.
    boundAt.push_back(g.bytes.size() + 4);
    g.record(0x0085, d.bytes);
  }
  // This EOF closes the globals substream, so every recorded position must come after it.
  g.record(0x000A, {});
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Patches sheet i's BOUNDSHEET with the offset where this sheet's BOF is about to start.
    const auto position = static_cast<std::uint32_t>(g.bytes.size());
    std::memcpy(g.bytes.data() + boundAt[i], &position, 4);
    g.record(0x0809, bof(0x0010));
    for (const auto& [at, cell] : sheets[i].cells) {
      RecordBytes d;
      // Row, column, then the format index 15, which every cell shares.
      d.u16(at.first), d.u16(at.second), d.u16(15);
      if (cell.kind == UploadCell::kText) {
        // LABEL adds the character count and a 1 for 16-bit characters, followed by the UTF-16
        // code units.
        d.u16(static_cast<unsigned>(cell.text.size())), d.u8(1);
        for (char16_t c : cell.text) d.u16(c);
        g.record(0x0204, d.bytes);
      } else if (cell.kind == UploadCell::kNumber) {
        std::uint64_t bits;
        // The double's bit pattern goes out as its low 32-bit word, then its high one, giving its
        // eight bytes in little-endian order.
        std::memcpy(&bits, &cell.number, 8);
        d.u32(static_cast<std::uint32_t>(bits)), d.u32(static_cast<std::uint32_t>(bits >> 32));
        g.record(0x0203, d.bytes);
      } else {
        // BLANK carries only the row, column and format index.
        g.record(0x0201, d.bytes);
      }
    }
    g.record(0x000A, {});
  }
  return g.bytes;
}

// Wraps the stream as the only stream, named Workbook, of a compound file.
inline std::vector<std::uint8_t> uploadWorkbook(const std::vector<UploadSheetDef>& sheets) {
  return buildCfb({{u"Workbook", false, uploadWorkbookStream(sheets)}}).bytes;
}

}  // namespace engine_testing
