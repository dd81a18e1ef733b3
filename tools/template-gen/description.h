// SPDX-License-Identifier: GPL-3.0-or-later
// The readable description of the report templates: one list of fonts,
// number formats and named cell styles shared by every template, and per
// report type its shared strings, extra streams and the layout of the sheet
// its report writer generates. A text, a width or a style is changed here
// and nowhere else; the generator turns it into the compressed templates and
// the fixed record blocks that the engine compiles in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/operation.h"

namespace templategen {

struct FontDef {
  std::u16string name;
  int height;  // twips (1/20 point)
  bool bold = false;
  int color = 0x7FFF;  // automatic
  bool underline = false;
};

struct FormatDef {
  int index;
  std::u16string code;
};

enum class HAlign { kGeneral = 0, kLeft = 1, kCenter = 2, kRight = 3 };
enum class Line { kNone = 0, kThin = 1, kMedium = 2 };

// A cell style (XF); its slot is its position in the list after the 16
// standard style records.
struct StyleDef {
  std::string name;  // the constant the engine uses: kName
  int font;          // index as the workbook counts fonts (4 does not exist)
  int format = 0;
  HAlign align = HAlign::kCenter;
  bool wrap = false;
  Line left = Line::kNone, right = Line::kNone, top = Line::kNone, bottom = Line::kNone;
  int fill = 0;  // palette index, 0 for none
  bool locked = true;
};

struct ColumnDef {
  int first, last;
  int width;  // in 1/256 of a character
  std::string style;
  bool hidden = false;
};

struct RowDef {
  int row;
  int height;  // twips
};

// A fixed cell: a shared string (text), an integer, or a styled blank.
struct CellDef {
  int row, column;
  std::string style;
  std::u16string text;  // empty: see number / blank
  int block = 0;        // which fixed block of the sheet holds the cell
  bool blank = false;
  int number = 0;
};

struct RangeDef {
  int firstRow, lastRow, firstColumn, lastColumn;
};

// The generated sheet of one report: fixed blocks 0 .. blocks-1, then the
// suffix (window, panes, selection, merged areas). The report writer writes
// its cells between them.
struct SheetDef {
  int blocks = 1;
  std::vector<ColumnDef> columns;
  std::vector<RowDef> rows;
  std::vector<CellDef> cells;
  std::vector<RangeDef> merged;
  int frozenRows = 0;
  int frozenColumns = 0;
  int scale = 100;
  int fitHeight = 1;  // pages tall when fitting; 0 lets it run on
  bool landscape = false;
  int lastColumn = 0;
};

struct StreamDef {
  std::u16string name;
  std::uint32_t size;
  std::uint8_t fill;
};

struct TemplateDef {
  engine::Operation operation;  // the template's key in the generated tables
  std::string name;  // for the generated identifiers
  std::u16string sheetName;
  std::string title;  // document title (summary information)
  bool periodPlaceholder = false;
  // Shared strings at the index the report writers use.
  std::vector<std::pair<int, std::u16string>> fixedStrings;
  // Further shared strings, placed in the free slots.
  std::vector<std::u16string> strings;
  std::vector<StreamDef> streams;
  bool hasSheet = false;
  SheetDef sheet;
  // Further kinds of sheet of the same workbook (with hasSheet); their
  // blocks are found under the operation's number + 256 * (k + 1).
  std::vector<SheetDef> moreSheets;
};

struct Description {
  std::vector<FontDef> fonts;  // fonts 0.. (the fifth record is font 5)
  std::vector<FormatDef> formats;
  std::vector<StyleDef> styles;
  std::vector<TemplateDef> templates;
};

Description describe();

}  // namespace templategen
