// SPDX-License-Identifier: GPL-3.0-or-later
// Builds one template: the BIFF8 workbook globals with its shared strings,
// the empty template sheet, the property streams and the compound file that
// holds them, and the fixed record blocks of the sheet its report writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compressor.h"
#include "description.h"

namespace templategen {

// Cell styles of the description start after the 16 standard style records.
constexpr std::size_t kFirstCellStyle = 16;

struct BuiltTemplate {
  std::vector<std::uint8_t> file;  // the compound file
  Compressed compressed;
  // Fixed sheet blocks 0 .. n-1, then the suffix; empty without a sheet.
  std::vector<std::vector<std::uint8_t>> blocks;
  // Where block 0 holds the DIMENSIONS record (its header).
  std::uint32_t dimensionsOffset = 0;
  // The same for the template's further kinds of sheet, in order.
  struct MoreSheet {
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint32_t dimensionsOffset = 0;
  };
  std::vector<MoreSheet> moreSheets;
};

BuiltTemplate buildTemplate(const Description& d, const TemplateDef& t, const std::string& sheetPassword);

// The 16-bit verifier of a sheet-protection password (0 for none).
std::uint16_t passwordVerifier(const std::string& password);

}  // namespace templategen
