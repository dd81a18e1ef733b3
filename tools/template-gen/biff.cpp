// SPDX-License-Identifier: GPL-3.0-or-later
#include "biff.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

namespace templategen {

namespace {

constexpr std::uint16_t kBuild = 7519;
constexpr std::uint16_t kYear = 1997;
constexpr std::size_t kMaxRecordData = 8224;
constexpr int kStringsPerBucket = 8;

struct Bytes {
  std::vector<std::uint8_t> v;
  void u8(unsigned x) { v.push_back(static_cast<std::uint8_t>(x)); }
  void u16(unsigned x) {
    u8(x & 0xFF);
    u8((x >> 8) & 0xFF);
  }
  void u32(std::uint32_t x) {
    u16(x & 0xFFFF);
    u16(x >> 16);
  }
  void f64(double d) {
    std::uint8_t b[8];
    std::memcpy(b, &d, 8);
    v.insert(v.end(), b, b + 8);
  }
  void raw(const std::vector<std::uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }
  void ascii(const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
  std::size_t size() const { return v.size(); }
};

bool needsWide(const std::u16string& s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
}

void chars(Bytes& b, const std::u16string& s, bool wide) {
  for (char16_t c : s) wide ? b.u16(c) : b.u8(c);
}

// Strings with a 16-bit count (XLUnicodeString) and with an 8-bit count.
void string16(Bytes& b, const std::u16string& s) {
  const bool wide = needsWide(s);
  b.u16(static_cast<unsigned>(s.size()));
  b.u8(wide ? 1 : 0);
  chars(b, s, wide);
}
void string8(Bytes& b, const std::u16string& s) {
  if (s.size() > 255) throw std::runtime_error("short string too long");
  const bool wide = needsWide(s);
  b.u8(static_cast<unsigned>(s.size()));
  b.u8(wide ? 1 : 0);
  chars(b, s, wide);
}

void record(Bytes& out, unsigned type, const Bytes& data) {
  if (data.size() > kMaxRecordData) throw std::runtime_error("fixed record too long");
  out.u16(type);
  out.u16(static_cast<unsigned>(data.size()));
  out.raw(data.v);
}

void record16(Bytes& out, unsigned type, unsigned value) {
  Bytes d;
  d.u16(value);
  record(out, type, d);
}

void bof(Bytes& out, unsigned documentType) {
  Bytes d;
  d.u16(0x0600);
  d.u16(documentType);
  d.u16(kBuild);
  d.u16(kYear);
  d.u32(0x000100C1);
  d.u32(0x00000406);
  record(out, 0x0809, d);
}

void eof(Bytes& out) { record(out, 0x000A, Bytes{}); }

void fontRecord(Bytes& out, const FontDef& f) {
  Bytes d;
  d.u16(f.height);
  d.u16(0);
  d.u16(f.color);
  d.u16(f.bold ? 700 : 400);
  d.u16(0);
  d.u8(f.underline ? 1 : 0);
  d.u8(0);
  d.u8(134);  // GB2312
  d.u8(0);
  string8(d, f.name);
  record(out, 0x0031, d);
}

void xfRecord(Bytes& out, int font, int format, unsigned flags, unsigned align, unsigned used, std::uint32_t border1,
              std::uint32_t border2, unsigned fill) {
  Bytes d;
  d.u16(font);
  d.u16(format);
  d.u16(flags);
  d.u8(align);
  d.u8(0);
  d.u8(0);
  d.u8(used);
  d.u32(border1);
  d.u32(border2);
  d.u16(fill);
  record(out, 0x00E0, d);
}

constexpr unsigned kNoFill = 0x40 | (0x41 << 7);

void cellStyle(Bytes& out, const StyleDef& s) {
  const unsigned align = static_cast<unsigned>(s.align) | (s.wrap ? 0x08u : 0u) | (1u << 4);  // centred vertically
  auto line = [](Line l) { return static_cast<std::uint32_t>(l); };
  auto colour = [](Line l) { return l == Line::kNone ? 0u : 8u; };
  const std::uint32_t border1 = line(s.left) | line(s.right) << 4 | line(s.top) << 8 | line(s.bottom) << 12 |
                                colour(s.left) << 16 | colour(s.right) << 23;
  std::uint32_t border2 = colour(s.top) | colour(s.bottom) << 7;
  unsigned fill = kNoFill;
  if (s.fill != 0) {
    border2 |= 1u << 26;  // solid pattern
    fill = static_cast<unsigned>(s.fill) | (0x41 << 7);
  }
  xfRecord(out, s.font, s.format, s.locked ? 1 : 0, align, 0xFC, border1, border2, fill);
}

// The shared strings of a template: fixed slots first, then every other text
// in the first free slot; slots nobody claims hold an empty text.
struct StringTable {
  std::vector<std::u16string> strings;
  std::map<std::u16string, std::uint32_t> index;

  explicit StringTable(const TemplateDef& t) {
    std::vector<bool> taken;
    for (const auto& [slot, text] : t.fixedStrings) {
      if (static_cast<std::size_t>(slot) >= strings.size()) {
        strings.resize(slot + 1);
        taken.resize(slot + 1, false);
      }
      if (taken[slot]) throw std::runtime_error("shared string slot used twice");
      strings[slot] = text;
      taken[slot] = true;
      index.emplace(text, slot);
    }
    std::vector<std::u16string> rest = t.strings;
    for (const CellDef& c : t.sheet.cells)
      if (!c.text.empty()) rest.push_back(c.text);
    for (const SheetDef& more : t.moreSheets)
      for (const CellDef& c : more.cells)
        if (!c.text.empty()) rest.push_back(c.text);
    std::size_t free = 0;
    for (const auto& text : rest) {
      if (index.count(text) != 0) continue;
      while (free < taken.size() && taken[free]) ++free;
      if (free == taken.size()) {
        strings.push_back(text);
        taken.push_back(true);
      } else {
        strings[free] = text;
        taken[free] = true;
      }
      index.emplace(text, static_cast<std::uint32_t>(free));
    }
  }
};

// SST with CONTINUE records: a string's header never splits; its characters
// may, and the CONTINUE then starts with the flags byte of the rest. Also
// returns the EXTSST buckets (stream position, offset in its record).
void sstRecords(Bytes& out, const std::vector<std::u16string>& strings) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> buckets;
  Bytes current;
  std::vector<Bytes> records;
  current.u32(static_cast<std::uint32_t>(strings.size()));
  current.u32(static_cast<std::uint32_t>(strings.size()));
  auto recordStart = [&]() { std::size_t at = out.size(); for (const auto& r : records) at += 4 + r.size(); return at; };
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const std::u16string& s = strings[i];
    const bool wide = needsWide(s);
    const std::size_t unit = wide ? 2 : 1;
    if (current.size() + 3 + unit > kMaxRecordData) {
      records.push_back(current);
      current = Bytes{};
    }
    if (i % kStringsPerBucket == 0)
      buckets.push_back({static_cast<std::uint32_t>(recordStart() + 4 + current.size()), static_cast<std::uint16_t>(4 + current.size())});
    current.u16(static_cast<unsigned>(s.size()));
    current.u8(wide ? 1 : 0);
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (current.size() + unit > kMaxRecordData) {
        records.push_back(current);
        current = Bytes{};
        current.u8(wide ? 1 : 0);
      }
      wide ? current.u16(s[k]) : current.u8(s[k]);
    }
  }
  records.push_back(current);
  for (std::size_t r = 0; r < records.size(); ++r) record(out, r == 0 ? 0x00FC : 0x003C, records[r]);
  Bytes ext;
  ext.u16(kStringsPerBucket);
  for (const auto& [position, offset] : buckets) {
    ext.u32(position);
    ext.u16(offset);
    ext.u16(0);
  }
  record(out, 0x00FF, ext);
}

std::vector<std::uint8_t> workbookStream(const Description& d, const TemplateDef& t, const StringTable& sst) {
  Bytes g;
  bof(g, 0x0005);
  record16(g, 0x00E1, 1200);  // INTERFACEHDR
  record16(g, 0x00C1, 0);     // MMS
  record(g, 0x00E2, Bytes{});  // INTERFACEEND
  Bytes access;
  string16(access, u"Dravotek XLS");
  while (access.size() < 112) access.u8(' ');
  record(g, 0x005C, access);  // WRITEACCESS
  record16(g, 0x0042, 1200);  // CODEPAGE
  record16(g, 0x0161, 0);     // DSF
  record16(g, 0x009C, 14);    // FNGROUPCOUNT
  record16(g, 0x0019, 0);     // WINDOWPROTECT
  record16(g, 0x0012, 0);     // PROTECT
  record16(g, 0x0013, 0);     // PASSWORD
  record16(g, 0x01AF, 0);     // PROT4REV
  record16(g, 0x01BC, 0);     // PROT4REVPASS
  Bytes window;
  for (unsigned v : {0x0168u, 0x001Eu, 0x3A5Cu, 0x2130u, 0x0038u, 0u, 0u, 1u, 0x0258u}) window.u16(v);
  record(g, 0x003D, window);  // WINDOW1
  record16(g, 0x0040, 0);     // BACKUP
  record16(g, 0x008D, 0);     // HIDEOBJ
  record16(g, 0x0022, 0);     // DATEMODE: 1900 date system
  record16(g, 0x000E, 1);     // PRECISION
  record16(g, 0x01B7, 0);     // REFRESHALL
  record16(g, 0x00DA, 0);     // BOOKBOOL
  for (const FontDef& f : d.fonts) fontRecord(g, f);
  for (const FormatDef& f : d.formats) {
    Bytes r;
    r.u16(f.index);
    string16(r, f.code);
    record(g, 0x041E, r);
  }
  // The 16 standard style records: Normal, 14 outline styles, the default cell.
  for (int i = 0; i < 15; ++i) {
    const int font = i == 0 ? 0 : (i <= 2 ? 1 : (i <= 4 ? 2 : 0));
    xfRecord(g, font, 0, 0xFFF5, 0x20, i == 0 ? 0x00 : 0xF4, 0, 0, kNoFill);
  }
  xfRecord(g, 0, 0, 0x0001, 0x20, 0x00, 0, 0, kNoFill);
  for (const StyleDef& s : d.styles) cellStyle(g, s);
  Bytes style;
  style.u16(0x8000);
  style.u8(0);
  style.u8(0xFF);
  record(g, 0x0293, style);   // STYLE Normal
  record16(g, 0x0160, 1);     // USESELFS
  Bytes country;
  country.u16(1);
  country.u16(86);
  record(g, 0x008C, country);  // COUNTRY
  sstRecords(g, sst.strings);
  // The sheet record sits just before the EOF, where the engine writes the
  // records of the generated sheets, so dropping it moves nothing else.
  Bytes sheet;
  sheet.u32(0);  // position, patched below
  sheet.u8(0);
  sheet.u8(0);
  string8(sheet, t.sheetName);
  const std::size_t sheetRecord = g.size();
  record(g, 0x0085, sheet);
  eof(g);
  const auto position = static_cast<std::uint32_t>(g.size());
  std::memcpy(g.v.data() + sheetRecord + 4, &position, 4);
  bof(g, 0x0010);
  eof(g);
  return g.v;
}

struct CellOrder {
  bool operator()(const CellDef* a, const CellDef* b) const {
    return a->row != b->row ? a->row < b->row : a->column < b->column;
  }
};

void rowRecord(Bytes& out, const RowDef& r, int lastColumn) {
  Bytes d;
  d.u16(r.row);
  d.u16(0);
  d.u16(lastColumn + 1);
  d.u16(r.height);
  d.u16(0);
  d.u16(0);
  d.u16(0x0140);  // custom height
  d.u16(0x000F);  // default cell style
  record(out, 0x0208, d);
}

std::vector<std::vector<std::uint8_t>> sheetBlocks(const Description& d, const SheetDef& s, const StringTable& sst,
                                                   std::uint16_t verifier, std::uint32_t& dimensionsOffset) {
  std::map<std::string, std::uint16_t> styleSlot;
  for (std::size_t i = 0; i < d.styles.size(); ++i)
    styleSlot[d.styles[i].name] = static_cast<std::uint16_t>(kFirstCellStyle + i);
  auto slot = [&](const std::string& name) {
    const auto it = styleSlot.find(name);
    if (it == styleSlot.end()) throw std::runtime_error("unknown cell style " + name);
    return it->second;
  };
  std::vector<Bytes> blocks(s.blocks);
  Bytes& p = blocks[0];
  bof(p, 0x0010);
  record16(p, 0x000D, 1);    // CALCMODE automatic
  record16(p, 0x000C, 100);  // CALCCOUNT
  record16(p, 0x000F, 1);    // REFMODE A1
  record16(p, 0x0011, 0);    // ITERATION
  Bytes delta;
  delta.f64(0.001);
  record(p, 0x0010, delta);   // DELTA
  record16(p, 0x005F, 1);     // SAVERECALC
  record16(p, 0x002A, 0);     // PRINTHEADERS
  record16(p, 0x002B, 0);     // PRINTGRIDLINES
  record16(p, 0x0082, 1);     // GRIDSET
  Bytes guts;
  guts.u32(0);
  guts.u32(0);
  record(p, 0x0080, guts);    // GUTS
  Bytes rowHeight;
  rowHeight.u16(0);
  rowHeight.u16(270);
  record(p, 0x0225, rowHeight);  // DEFAULTROWHEIGHT
  record16(p, 0x0081, 0x04C1 | 0x0100);  // WSBOOL, fit to pages
  record(p, 0x0014, Bytes{});  // HEADER
  record(p, 0x0015, Bytes{});  // FOOTER
  record16(p, 0x0083, 1);      // HCENTER
  record16(p, 0x0084, 0);      // VCENTER
  const double margins[] = {0.4, 0.4, 0.6, 0.6};
  for (int k = 0; k < 4; ++k) {
    Bytes m;
    m.f64(margins[k]);
    record(p, 0x0026 + k, m);
  }
  Bytes setup;
  setup.u16(9);  // A4
  setup.u16(s.scale);
  setup.u16(1);
  setup.u16(1);  // one page wide
  setup.u16(s.fitHeight);
  setup.u16(s.landscape ? 0 : 2);
  setup.u16(600);
  setup.u16(600);
  setup.f64(0.3);
  setup.f64(0.3);
  setup.u16(1);
  record(p, 0x00A1, setup);  // SETUP
  record16(p, 0x0012, 1);    // PROTECT
  if (verifier != 0) record16(p, 0x0013, verifier);
  record16(p, 0x0055, 8);  // DEFCOLWIDTH
  for (const ColumnDef& c : s.columns) {
    Bytes r;
    r.u16(c.first);
    r.u16(c.last);
    r.u16(c.width);
    r.u16(slot(c.style));
    r.u16(c.hidden ? 1 : 0);
    r.u16(0);
    record(p, 0x007D, r);
  }
  int lastRow = 0;
  for (const CellDef& c : s.cells) lastRow = std::max(lastRow, c.row);
  dimensionsOffset = static_cast<std::uint32_t>(p.size());
  Bytes dim;
  dim.u32(0);
  dim.u32(lastRow + 1);
  dim.u16(0);
  dim.u16(s.lastColumn + 1);
  dim.u16(0);
  record(p, 0x0200, dim);  // DIMENSIONS

  std::vector<std::vector<const CellDef*>> cells(s.blocks);
  for (const CellDef& c : s.cells) {
    if (c.block < 0 || c.block >= s.blocks) throw std::runtime_error("cell in an unknown block");
    cells[c.block].push_back(&c);
  }
  for (int b = 0; b < s.blocks; ++b) {
    auto& list = cells[b];
    std::sort(list.begin(), list.end(), CellOrder{});
    for (const RowDef& r : s.rows) {
      const bool here = std::any_of(list.begin(), list.end(), [&](const CellDef* c) { return c->row == r.row; });
      const bool anywhere = std::any_of(s.cells.begin(), s.cells.end(), [&](const CellDef& c) { return c.row == r.row; });
      if (here || (b == 0 && !anywhere)) rowRecord(blocks[b], r, s.lastColumn);
    }
    for (const CellDef* c : list) {
      Bytes r;
      r.u16(c->row);
      r.u16(c->column);
      r.u16(slot(c->style));
      if (!c->text.empty()) {
        r.u32(sst.index.at(c->text));
        record(blocks[b], 0x00FD, r);  // LABELSST
      } else if (c->blank) {
        record(blocks[b], 0x0201, r);  // BLANK
      } else {
        r.u32(static_cast<std::uint32_t>(c->number) * 4 + 2);
        record(blocks[b], 0x027E, r);  // RK integer
      }
    }
  }

  Bytes suffix;
  const bool frozen = s.frozenRows > 0 || s.frozenColumns > 0;
  Bytes window;
  window.u16(0x04B4 | 0x0200 | (frozen ? 0x0108 : 0));
  window.u16(0);
  window.u16(0);
  window.u16(64);
  window.u16(0);
  window.u16(0);
  window.u16(0);
  window.u32(0);
  record(suffix, 0x023E, window);  // WINDOW2
  unsigned pane = 3;
  if (frozen) {
    pane = s.frozenColumns == 0 ? 2 : (s.frozenRows == 0 ? 1 : 0);
    Bytes r;
    r.u16(s.frozenColumns);
    r.u16(s.frozenRows);
    r.u16(s.frozenRows);
    r.u16(s.frozenColumns);
    r.u8(pane);
    r.u8(0);
    record(suffix, 0x0041, r);  // PANE
  }
  Bytes selection;
  selection.u8(pane);
  selection.u16(s.frozenRows);
  selection.u16(s.frozenColumns);
  selection.u16(0);
  selection.u16(1);
  selection.u16(s.frozenRows);
  selection.u16(s.frozenRows);
  selection.u8(s.frozenColumns);
  selection.u8(s.frozenColumns);
  record(suffix, 0x001D, selection);  // SELECTION
  for (std::size_t first = 0; first < s.merged.size(); first += 1026) {
    const std::size_t n = std::min<std::size_t>(1026, s.merged.size() - first);
    Bytes r;
    r.u16(static_cast<unsigned>(n));
    for (std::size_t k = first; k < first + n; ++k) {
      r.u16(s.merged[k].firstRow);
      r.u16(s.merged[k].lastRow);
      r.u16(s.merged[k].firstColumn);
      r.u16(s.merged[k].lastColumn);
    }
    record(suffix, 0x00E5, r);  // MERGEDCELLS
  }
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& b : blocks) out.push_back(b.v);
  out.push_back(suffix.v);
  return out;
}

// --- property streams -------------------------------------------------------

void lpstr(Bytes& b, const std::string& s) {
  b.u32(0x1E);
  b.u32(static_cast<std::uint32_t>(s.size() + 1));
  b.ascii(s);
  b.u8(0);
  while (b.size() % 4 != 0) b.u8(0);
}

std::vector<std::uint8_t> propertySet(const std::uint8_t (&fmtid)[16],
                                      const std::vector<std::pair<std::uint32_t, std::string>>& texts) {
  Bytes values;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  const std::uint32_t table = 8 + 8 * static_cast<std::uint32_t>(texts.size() + 1);
  ids.push_back({1, table});
  values.u32(2);  // VT_I2 code page
  values.u16(1252);
  values.u16(0);
  for (const auto& [id, text] : texts) {
    ids.push_back({id, table + static_cast<std::uint32_t>(values.size())});
    lpstr(values, text);
  }
  Bytes b;
  b.u16(0xFFFE);
  b.u16(0);
  b.u32(0x00020006);
  for (int i = 0; i < 16; ++i) b.u8(0);
  b.u32(1);
  for (std::uint8_t x : fmtid) b.u8(x);
  b.u32(48);
  b.u32(table + static_cast<std::uint32_t>(values.size()));
  b.u32(static_cast<std::uint32_t>(ids.size()));
  for (const auto& [id, offset] : ids) {
    b.u32(id);
    b.u32(offset);
  }
  b.raw(values.v);
  return b.v;
}

constexpr std::uint8_t kSummaryFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr std::uint8_t kDocumentFmtid[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                             0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr std::uint8_t kExcelClsid[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

std::vector<std::uint8_t> compObj() {
  Bytes b;
  b.u32(0xFFFE0001);
  b.u32(0x00000A03);
  b.u32(0xFFFFFFFF);
  for (std::uint8_t x : kExcelClsid) b.u8(x);
  auto ansi = [&](const std::string& s) {
    b.u32(static_cast<std::uint32_t>(s.size() + 1));
    b.ascii(s);
    b.u8(0);
  };
  ansi("Microsoft Excel 2003 Worksheet");
  ansi("Biff8");
  ansi("Excel.Sheet.8");
  b.u32(0x71B239F4);
  b.u32(0);
  b.u32(0);
  b.u32(0);
  return b.v;
}

// --- compound file ------------------------------------------------------------
// The templates are the engine's input, so the engine's compound-file writer
// (engine/formats) cannot make them: it writes a Document read from an input
// into the engine's paged output region, and lays a file out in another
// order (streams first, the tables and directory last). The templates keep
// this simple order: FAT, directory, MiniFAT, mini stream, large streams.

struct Stream {
  std::u16string name;
  std::vector<std::uint8_t> data;
};

bool nameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
    const char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
    if (x != y) return x < y;
  }
  return false;
}

std::vector<std::uint8_t> compoundFile(std::vector<Stream> streams) {
  std::sort(streams.begin(), streams.end(), [](const Stream& a, const Stream& b) { return nameLess(a.name, b.name); });
  const std::uint32_t n = static_cast<std::uint32_t>(streams.size());
  // A balanced tree of the sorted names; the deepest level is red so every
  // path counts the same number of black nodes.
  std::vector<std::uint32_t> left(n, 0xFFFFFFFF), right(n, 0xFFFFFFFF), depth(n, 0);
  std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t)> build =
      [&](std::uint32_t lo, std::uint32_t hi, std::uint32_t level) -> std::uint32_t {
    if (lo >= hi) return 0xFFFFFFFF;
    const std::uint32_t mid = (lo + hi) / 2;
    depth[mid] = level;
    const std::uint32_t l = build(lo, mid, level + 1), r = build(mid + 1, hi, level + 1);
    left[mid] = l == 0xFFFFFFFF ? l : l + 1;
    right[mid] = r == 0xFFFFFFFF ? r : r + 1;
    return mid;
  };
  const std::uint32_t top = build(0, n, 0);
  std::uint32_t maxDepth = 0;
  for (std::uint32_t d : depth) maxDepth = std::max(maxDepth, d);
  const bool perfect = (n + 1) == (1u << (maxDepth + 1));

  std::vector<std::uint8_t> mini;
  std::vector<std::uint32_t> start(n, 0xFFFFFFFE);
  for (std::uint32_t i = 0; i < n; ++i)
    if (!streams[i].data.empty() && streams[i].data.size() < 4096) {
      start[i] = static_cast<std::uint32_t>(mini.size() / 64);
      mini.insert(mini.end(), streams[i].data.begin(), streams[i].data.end());
      mini.resize((mini.size() + 63) / 64 * 64);
    }
  const std::uint32_t miniSectors = static_cast<std::uint32_t>(mini.size() / 64);
  const std::uint32_t miniFatSectors = (miniSectors + 127) / 128;
  const std::uint32_t miniStreamSectors = static_cast<std::uint32_t>((mini.size() + 511) / 512);
  const std::uint32_t dirSectors = (n + 1 + 3) / 4;
  std::uint32_t big = 0;
  for (const Stream& s : streams)
    if (s.data.size() >= 4096) big += static_cast<std::uint32_t>((s.data.size() + 511) / 512);
  const std::uint32_t rest = dirSectors + miniFatSectors + miniStreamSectors + big;
  std::uint32_t f = 1;
  while ((rest + f + 127) / 128 > f) ++f;
  if (f > 109) throw std::runtime_error("template too large");
  const std::uint32_t total = f + rest;
  std::vector<std::uint8_t> out(512 + std::size_t{total} * 512, 0);
  auto put16 = [&](std::size_t at, unsigned v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  auto sector = [](std::uint32_t s) { return 512 + std::size_t{s} * 512; };
  std::vector<std::uint32_t> fat(f * 128, 0xFFFFFFFF);
  auto chain = [&](std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) fat[first + k] = k + 1 == count ? 0xFFFFFFFE : first + k + 1;
  };
  for (std::uint32_t k = 0; k < f; ++k) fat[k] = 0xFFFFFFFD;
  std::uint32_t next = f;
  const std::uint32_t dirStart = next;
  chain(dirStart, dirSectors);
  next += dirSectors;
  const std::uint32_t miniFatStart = next;
  if (miniFatSectors > 0) chain(miniFatStart, miniFatSectors);
  next += miniFatSectors;
  const std::uint32_t miniStart = next;
  if (miniStreamSectors > 0) chain(miniStart, miniStreamSectors);
  next += miniStreamSectors;
  std::copy(mini.begin(), mini.end(), out.begin() + static_cast<std::ptrdiff_t>(sector(miniStart)));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (streams[i].data.size() < 4096) continue;
    const std::uint32_t count = static_cast<std::uint32_t>((streams[i].data.size() + 511) / 512);
    start[i] = next;
    chain(next, count);
    std::copy(streams[i].data.begin(), streams[i].data.end(), out.begin() + static_cast<std::ptrdiff_t>(sector(next)));
    next += count;
  }
  std::vector<std::uint32_t> miniFat(miniFatSectors * 128, 0xFFFFFFFF);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (streams[i].data.empty() || streams[i].data.size() >= 4096) continue;
    const std::uint32_t count = static_cast<std::uint32_t>((streams[i].data.size() + 63) / 64);
    for (std::uint32_t k = 0; k < count; ++k) miniFat[start[i] + k] = k + 1 == count ? 0xFFFFFFFE : start[i] + k + 1;
  }
  for (std::uint32_t k = 0; k < fat.size(); ++k) put32(sector(k / 128) + 4 * (k % 128), fat[k]);
  for (std::uint32_t k = 0; k < miniFat.size(); ++k) put32(sector(miniFatStart + k / 128) + 4 * (k % 128), miniFat[k]);
  auto entry = [&](std::uint32_t index, const std::u16string& name, unsigned type, unsigned colour, std::uint32_t l,
                   std::uint32_t r, std::uint32_t child, std::uint32_t first, std::uint32_t size, const std::uint8_t* clsid) {
    const std::size_t at = sector(dirStart) + 128 * std::size_t{index};
    for (std::size_t c = 0; c < name.size(); ++c) put16(at + 2 * c, name[c]);
    put16(at + 64, static_cast<unsigned>(2 * (name.size() + 1)));
    out[at + 66] = static_cast<std::uint8_t>(type);
    out[at + 67] = static_cast<std::uint8_t>(colour);
    put32(at + 68, l);
    put32(at + 72, r);
    put32(at + 76, child);
    if (clsid != nullptr) std::copy(clsid, clsid + 16, out.begin() + static_cast<std::ptrdiff_t>(at + 80));
    put32(at + 116, first);
    put32(at + 120, size);
  };
  entry(0, u"Root Entry", 5, 1, 0xFFFFFFFF, 0xFFFFFFFF, top == 0xFFFFFFFF ? top : top + 1,
        mini.empty() ? 0xFFFFFFFE : miniStart, static_cast<std::uint32_t>(mini.size()), kExcelClsid);
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned colour = !perfect && depth[i] == maxDepth ? 0 : 1;
    entry(i + 1, streams[i].name, 2, colour, left[i], right[i], 0xFFFFFFFF,
          streams[i].data.empty() ? 0xFFFFFFFE : start[i], static_cast<std::uint32_t>(streams[i].data.size()), nullptr);
  }
  for (std::uint32_t i = n + 1; i < dirSectors * 4; ++i) {
    const std::size_t at = sector(dirStart) + 128 * std::size_t{i};
    put32(at + 68, 0xFFFFFFFF);
    put32(at + 72, 0xFFFFFFFF);
    put32(at + 76, 0xFFFFFFFF);
  }
  const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, out.begin());
  put16(24, 0x003E);
  put16(26, 3);
  put16(28, 0xFFFE);
  put16(30, 9);
  put16(32, 6);
  put32(44, f);
  put32(48, dirStart);
  put32(56, 4096);
  put32(60, miniFatSectors > 0 ? miniFatStart : 0xFFFFFFFE);
  put32(64, miniFatSectors);
  put32(68, 0xFFFFFFFE);
  put32(72, 0);
  for (std::uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, i < f ? i : 0xFFFFFFFF);
  return out;
}

}  // namespace

std::uint16_t passwordVerifier(const std::string& password) {
  if (password.empty()) return 0;
  std::uint16_t hash = 0;
  for (std::size_t i = password.size(); i-- > 0;) {
    hash = static_cast<std::uint16_t>(((hash >> 14) & 1) | ((hash << 1) & 0x7FFF));
    hash ^= static_cast<std::uint8_t>(password[i]);
  }
  hash = static_cast<std::uint16_t>(((hash >> 14) & 1) | ((hash << 1) & 0x7FFF));
  hash ^= static_cast<std::uint16_t>(password.size());
  hash ^= 0xCE4B;
  return hash;
}

BuiltTemplate buildTemplate(const Description& d, const TemplateDef& t, const std::string& sheetPassword) {
  const StringTable sst(t);
  BuiltTemplate b;
  std::vector<Stream> streams;
  streams.push_back({u"Workbook", workbookStream(d, t, sst)});
  std::vector<std::pair<std::uint32_t, std::string>> summary = {{2, t.title}};
  if (t.periodPlaceholder) summary.push_back({3, "2000/XX/XX~2000/XX/XX"});
  summary.push_back({4, "Dravotek XLS"});
  summary.push_back({0x12, "Microsoft Excel"});
  streams.push_back({u"\005SummaryInformation", propertySet(kSummaryFmtid, summary)});
  streams.push_back({u"\005DocumentSummaryInformation", propertySet(kDocumentFmtid, {{0x0F, "Dravotek"}})});
  streams.push_back({u"\001CompObj", compObj()});
  for (const StreamDef& s : t.streams) streams.push_back({s.name, std::vector<std::uint8_t>(s.size, s.fill)});
  b.file = compoundFile(std::move(streams));
  b.compressed = compress(b.file);
  if (t.hasSheet) b.blocks = sheetBlocks(d, t.sheet, sst, passwordVerifier(sheetPassword), b.dimensionsOffset);
  for (const SheetDef& more : t.moreSheets) {
    BuiltTemplate::MoreSheet m;
    m.blocks = sheetBlocks(d, more, sst, passwordVerifier(sheetPassword), m.dimensionsOffset);
    b.moreSheets.push_back(std::move(m));
  }
  return b;
}

}  // namespace templategen
