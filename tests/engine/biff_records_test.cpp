// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formats/biff_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>
#include <map>
#include <vector>

#include "cfb_builder.h"
#include "clockdata/tabro_device_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/host/template_store.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "xls_probe.h"

namespace engine {
namespace {

using engine_testing::EngineTest;

// Runs code inside one engine run (an upload-type operation, so no output
// file is kept).
class Inside : public OperationBody {
 public:
  // The callable is moved in and called once per run, and the lambdas handed to it capture by
  // reference, so what they touch must outlive the runOperation call that invokes run.
  explicit Inside(std::function<void(EmbeddedFileSystem&)> f) : f_(std::move(f)) {}
  void run(EmbeddedFileSystem& fs) override { f_(fs); }

 private:
  std::function<void(EmbeddedFileSystem&)> f_;
};

// Record-building helpers for hand-made workbook streams.
struct Biff {
  // Little-endian output: u16 and u32 are built from u8, so each value goes low byte first, e.g.
  // u16(0x0809) appends 0x09 then 0x08.
  std::vector<std::uint8_t> bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  // Bits above the low 16 are dropped: u16(0x12345) writes 0x45, 0x23.
  void u16(unsigned v) { u8(v & 0xFF), u8(v >> 8 & 0xFF); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  // Writes the four-byte header (type, then payload length) and then the payload; the length is
  // cast to 16 bits, so payloads must stay within 0xFFFF bytes to keep the header right.
  void record(unsigned type, const std::vector<std::uint8_t>& data) {
    u16(type);
    u16(static_cast<unsigned>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
};
// Packs each value as one 16-bit little-endian word, so data({0x0600, 5}) yields the bytes 00 06
// 05 00.
std::vector<std::uint8_t> data(std::initializer_list<std::uint32_t> u16s) {
  Biff b;
  for (auto v : u16s) b.u16(v);
  return b.bytes;
}

// Bytes written by f into a record stream of a fresh buffer.
std::vector<std::uint8_t> written(EngineTest& t, const std::function<void(RecordStream&)>& f) {
  // The operation runs synchronously inside runOperation, so out is filled before it is returned.
  std::vector<std::uint8_t> out;
  Inside body([&](EmbeddedFileSystem&) {
    ContentBuffer buffer;
    buffer.session = &t.session;
    buffer.kind = BufferKind::kOrdinary;
    // The stream appends to buffer, whose length afterwards is the byte count written; an empty
    // buffer skips bufferRead.
    RecordStream stream(buffer);
    f(stream);
    out.resize(buffer.length);
    if (!out.empty()) bufferRead(buffer, 0, out.data(), buffer.length);
  });
  // Operation 1 is only the vehicle for the callback; a nonzero result fails the test, but the
  // bytes gathered so far are still returned.
  EXPECT_EQ(t.session.runOperation(t.fs, *operationInfo(1), body), 0);
  return out;
}

// Reads little-endian words back out; i must leave two bytes (at16) or four bytes (at32) inside
// the vector.
std::uint16_t at16(const std::vector<std::uint8_t>& b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); }
std::uint32_t at32(const std::vector<std::uint8_t>& b, std::size_t i) { return at16(b, i) | std::uint32_t{at16(b, i + 2)} << 16; }

class BiffTest : public EngineTest {
 protected:
  testing_support::TempDir dir;
};

// 20000 payload bytes must split as 8224 + 8224 + 3552, with the first piece keeping type 0x00E5
// and the rest typed 0x003C, each with its own four-byte header: 20000 + 12 = 20012 bytes.
TEST_F(BiffTest, LongRecordsContinueIn8224BytePieces) {
  std::vector<std::uint8_t> payload(20000);
  // The i * 7 pattern makes bytes differ by position, so a misordered or shifted piece shows up
  // when the payloads are rejoined.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const auto b = written(*this, [&](RecordStream& s) { s.appendRecord(0x00E5, payload.data(), 20000); });
  ASSERT_EQ(b.size(), 20000u + 3 * 4);
  const std::pair<std::uint16_t, std::uint16_t> expected[] = {{0x00E5, 8224}, {0x003C, 8224}, {0x003C, 3552}};
  std::size_t at = 0;
  std::vector<std::uint8_t> joined;
  // Walks the headers in order, checking type and length, and concatenates the payloads so a
  // dropped or duplicated byte makes joined differ from payload.
  for (const auto& [type, length] : expected) {
    EXPECT_EQ(at16(b, at), type);
    EXPECT_EQ(at16(b, at + 2), length);
    joined.insert(joined.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 4), b.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  EXPECT_EQ(joined, payload);
  // Exactly 8224 bytes stay one record.
  const auto one = written(*this, [&](RecordStream& s) { s.appendRecord(0x00E5, payload.data(), 8224); });
  // 8224 payload bytes plus one header: a payload that exactly fills the limit needs no
  // continuation record.
  EXPECT_EQ(one.size(), 8228u);
}

// Expected sizes are header 4 plus payload: LABELSST 4+10, RK 4+10, NUMBER 4+6+8, BLANK 4+6,
// MULBLANK 4+12, LABEL 4+9 plus two UTF-16 characters.
TEST_F(BiffTest, WriteCellKinds) {
  const double pi = 3.25;
  const std::uint16_t styles[3] = {20, 21, 22};
  const char16_t wide[] = u"中文";
  const auto b = written(*this, [&](RecordStream& s) {
    EXPECT_EQ(writeCell(s, kCellLabelSst, 1, 2, 16, 48, 0), 14);
    // With a last argument of 0 the value is an integer to encode; with 1 it is already an RK
    // value, as the checks at offsets 24 and 38 show.
    EXPECT_EQ(writeCell(s, kCellRk, 3, 4, 17, 7, 0), 14);
    EXPECT_EQ(writeCell(s, kCellRk, 3, 5, 17, 0x3FF00000, 1), 14);
    // Number cells take the address of a double in the value argument.
    EXPECT_EQ(writeCell(s, kCellNumber, 5, 6, 18, reinterpret_cast<std::uintptr_t>(&pi), 0), 18);
    EXPECT_EQ(writeCell(s, kCellBlank, 7, 8, 19, 0, 0), 10);
    // For MULBLANK the value argument is the style count and the last argument the address of the
    // style array.
    EXPECT_EQ(writeCell(s, kCellMulBlank, 9, 1, 0, 3, reinterpret_cast<std::uintptr_t>(styles)), 16);
    // The last argument holds the character count 2 in its low 16 bits and 1 in bit 16, which
    // appears below as the flag byte 1 before UTF-16 characters.
    EXPECT_EQ(writeCell(s, kCellLabel, 10, 0, 16, reinterpret_cast<std::uintptr_t>(wide), 2 | 1 << 16), 4 + 9 + 4);
    // Kind 6 is refused with -1 and adds no bytes, as the total size check confirms.
    EXPECT_EQ(writeCell(s, 6, 0, 0, 0, 0, 0), -1);
  });
  // Records start at offsets 0, 14, 28, 42, 60, 70 and 86, which the offsets below rely on.
  ASSERT_EQ(b.size(), 14u + 14 + 14 + 18 + 10 + 16 + 17);
  // LABELSST row 1, column 2, style 16, index 48.
  EXPECT_EQ(at16(b, 0), 0x00FD);
  EXPECT_EQ(at16(b, 4), 1);
  EXPECT_EQ(at16(b, 6), 2);
  EXPECT_EQ(at16(b, 8), 16);
  EXPECT_EQ(at32(b, 10), 48u);
  // The integer 7 as RK is 30; an RK value passes unchanged.
  EXPECT_EQ(at16(b, 14), 0x027E);
  // Each RK value sits after the header and six bytes of row, column and style: offsets 14 + 10
  // and 28 + 10. 7 shifted left two bits with the integer flag 2 gives 30.
  EXPECT_EQ(at32(b, 24), 30u);
  EXPECT_EQ(at32(b, 38), 0x3FF00000u);
  double read;
  // The double of the NUMBER record starts at 42 + 4 + 6.
  std::memcpy(&read, b.data() + 42 + 10, 8);
  EXPECT_EQ(read, pi);
  EXPECT_EQ(at16(b, 60), 0x0201);
  // MULBLANK: row, first column, three styles, last column 3.
  EXPECT_EQ(at16(b, 70), 0x00BE);
  // Payload length 12: row, first column, three two-byte styles, last column.
  EXPECT_EQ(at16(b, 72), 12);
  EXPECT_EQ(at16(b, 76), 1);
  EXPECT_EQ(at16(b, 78), 20);
  EXPECT_EQ(at16(b, 82), 22);
  EXPECT_EQ(at16(b, 84), 3);
  // LABEL with two UTF-16 characters.
  EXPECT_EQ(at16(b, 86), 0x0204);
  // Character count at 86 + 4 + 6, then the flag byte at 98, then the characters from 99.
  EXPECT_EQ(at16(b, 96), 2);
  EXPECT_EQ(b[98], 1);
  EXPECT_EQ(at16(b, 99), 0x4E2D);
}

// The limit counts bytes of characters: 173 eight-bit characters pass in a 186-byte record and 174
// fail; 86 UTF-16 characters take 172 bytes and pass, while 87 would take 174 and fail.
TEST_F(BiffTest, LabelsAreLimitedTo173BytesOfCharacters) {
  const std::u16string narrow(174, u'a');
  const std::u16string wide(87, u'中');
  const auto b = written(*this, [&](RecordStream& s) {
    EXPECT_EQ(writeTextCell(s, 0, 0, 0, std::u16string_view(narrow).substr(0, 173)), 4 + 9 + 173);
    EXPECT_EQ(writeTextCell(s, 0, 0, 0, narrow), -1);
    EXPECT_EQ(writeTextCell(s, 0, 0, 0, std::u16string_view(wide).substr(0, 86)), 4 + 9 + 172);
    EXPECT_EQ(writeTextCell(s, 0, 0, 0, wide), -1);
  });
  EXPECT_EQ(b.size(), 4u + 9 + 173 + 4 + 9 + 172);  // nothing written for the refused ones
}

TEST(Dates, TextsInTheFourteenFormats) {
  const std::pair<std::uint32_t, const char16_t*> cases[] = {
      {0, u"20150131"},    {1, u"2015-01-31"},  {2, u"2015.01.31"},  {3, u"2015/01/31"},  {4, u"01-31-2015"},
      {5, u"01.31.2015"},  {6, u"01/31/2015"},  {7, u"20150131"},    {8, u"2015-01-31"},  {9, u"2015.01.31"},
      {10, u"2015/01/31"}, {11, u"01-31-2015"}, {12, u"01.31.2015"}, {13, u"01/31/2015"}, {14, u""}};
  // Formats 0–6 and 7–13 give the same texts for this date, and format 14 yields an empty string.
  for (const auto& [format, text] : cases) EXPECT_EQ(dateText(2015, 1, 31, format), text) << format;
}

TEST(Dates, ClockTimesAsSerialsAndPeriods) {
  // 2000-01-01 00:00 is serial 36526; 2015-01-31 12:00 is 42035.5.
  EXPECT_EQ(spreadsheetSerial(0), 36526.0);
  // Years are two digits added to 2000, and seconds count from 2000-01-01 00:00 with that day
  // numbered 1, so day - 1 whole days plus 43200 seconds gives serial 42035.5.
  const std::uint32_t day = clockdata::dayNumber(15, 1, 31);
  const std::uint32_t noon = (day - 1) * 86400 + 12 * 3600;
  EXPECT_EQ(spreadsheetSerial(noon), 42035.5);
  // The time of day is the fraction: 12:01:05 on the same day, and the last
  // second of a day stays on it.
  EXPECT_DOUBLE_EQ(spreadsheetSerial(noon + 65), 42035.5 + 65.0 / 86400);
  EXPECT_DOUBLE_EQ(spreadsheetSerial(noon + 12 * 3600 - 1), 42035.0 + 86399.0 / 86400);
  // Exactly midnight moves to the next whole serial, 42036.
  EXPECT_EQ(spreadsheetSerial(noon + 12 * 3600), 42036.0);
  const ClockTime t = clockDay(day);
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day}), std::vector<int>({2015, 1, 31}));
  // Leap days and year ends.
  for (auto [y, m, d] : {std::tuple{0u, 2u, 29u}, {4u, 12u, 31u}, {16u, 3u, 1u}, {99u, 12u, 31u}}) {
    const ClockTime c = clockDay(clockdata::dayNumber(y, m, d));
    EXPECT_EQ(std::vector<int>({c.year, c.month, c.day}), std::vector<int>({2000 + int(y), int(m), int(d)}));
  }
  // The end date is start + length - 1 (31 days from March 1 end on March 31), the separator is
  // U+FF5E, format 13 spells MM/DD/YYYY across a year end, and format 14 gives an empty text.
  EXPECT_EQ(periodText(clockdata::dayNumber(15, 3, 1), 31, 1), u"2015-03-01\uFF5E2015-03-31");
  EXPECT_EQ(periodText(clockdata::dayNumber(15, 12, 20), 14, 13), u"12/20/2015\uFF5E01/02/2016");
  EXPECT_EQ(periodText(1, 1, 14), u"");
  // Each field is zero-padded to two digits.
  EXPECT_EQ(timeText(8, 5, 9), u"08:05:09");
}

TEST(Dates, RkTimesKeepTheUpperHalfOfTheDoubleAndNeverFallShortOfTheirMinute) {
  // All 1440 minutes of a day are checked, so a rounding slip at any single minute fails.
  for (int minutes = 0; minutes < 1440; ++minutes) {
    const std::uint32_t rk = rkTimeOfDay(minutes);
    // Low two bits clear mean the RK holds the upper 32 bits of a double, neither scaled by 100
    // nor an integer.
    EXPECT_EQ(rk & 3, 0u);
    EXPECT_NEAR(rkToDouble(rk) * 1440, minutes, 0.01) << minutes;
    // A reader that cuts to whole minutes (hh:mm) sees the same minute.
    EXPECT_EQ(static_cast<int>(rkToDouble(rk) * 1440), minutes) << minutes;
  }
  // 30 has the integer bit set, so it reads as 30 >> 2 = 7; adding bit 0 divides by 100, giving
  // 0.07.
  EXPECT_EQ(rkToDouble(30), 7.0);
  EXPECT_EQ(rkToDouble(30 | 1), 0.07);
}

TEST(Templates, EveryTemplateDecompressesByRandomAccess) {
  ASSERT_EQ(kTemplateCount, 7u);
  for (std::size_t i = 0; i < kTemplateCount; ++i) {
    const CompressedTemplate& t = kTemplates[i];
    SCOPED_TRACE(t.reportType);
    std::uint8_t header[512];
    // This overload looks the template up by report type; the header must carry the compound-file
    // signature and sector shifts 9 and 6 (512-byte sectors, 64-byte mini sectors).
    ASSERT_TRUE(decompressTemplate(t.reportType, 0, 512, header));
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_EQ(std::memcmp(header, signature, 8), 0);
    EXPECT_EQ(header[30] | header[31] << 8, 9);
    EXPECT_EQ(header[32] | header[33] << 8, 6);
    std::vector<std::uint8_t> whole(t.size);
    ASSERT_TRUE(decompressTemplate(t, 0, t.size, whole.data()));
    // Every sector, and reads that start and end inside codes, agree with
    // the whole.
    for (std::uint32_t at = 0; at < t.size; at += 512) {
      std::uint8_t sector[512];
      const std::uint32_t n = std::min<std::uint32_t>(512, t.size - at);
      ASSERT_TRUE(decompressTemplate(t, at, n, sector));
      ASSERT_EQ(std::memcmp(sector, whole.data() + at, n), 0) << at;
    }
    // A step of 997 lands starts at ever-different offsets, so three-byte reads begin and end in
    // the middle of codes.
    for (std::uint32_t at = 1; at + 3 < t.size; at += 997) {
      std::uint8_t small[3];
      ASSERT_TRUE(decompressTemplate(t, at, 3, small));
      ASSERT_EQ(std::memcmp(small, whole.data() + at, 3), 0) << at;
    }
    std::uint8_t byte;
    // Valid reads lie within [0, size): starting at size fails, the last byte succeeds.
    EXPECT_FALSE(decompressTemplate(t, t.size, 1, &byte));
    EXPECT_TRUE(decompressTemplate(t, t.size - 1, 1, &byte));
    // A checkpoint every 128 codes.
    EXPECT_EQ(t.checkpointCount, (t.codeCount + 127) / 128);
  }
  std::uint8_t none[1];
  // Report type 3 has no template, so lookup by type fails.
  EXPECT_FALSE(decompressTemplate(3, 0, 1, none));
}

TEST_F(BiffTest, TemplatesOpenInXlrdAndOlefileWithTheirStringsAndStreams) {
  // Each case gives a report type, its one sheet name, shared-string indices with their expected
  // text, and an optional extra stream with its byte size.
  struct Expect {
    int type;
    std::string sheet;
    std::vector<std::pair<int, std::string>> strings;
    std::string extra;  // extra stream and its size
    std::size_t extraSize;
  };
  const Expect cases[] = {
      {4, "考勤设置表", {{48, "dravo_tabro-v1.0"}, {9, "上午上班"}, {37, "加班签退"}, {10, "√"}, {43, "1分"}, {13, "内/外"}}, "", 0},
      {5, "员工排班表", {}, "", 0},
      {6, "排班记录表", {{0, "日"}, {1, "一"}, {6, "六"}}, "/GLOG", 4096},
      {7, "异常考勤统计表", {{1, "无"}}, "/GLOG", 4228},
      {8, "1", {{7, "员工登记-指纹"}, {17, "系统设置"}, {30, "RS485"}, {34, "异常考勤统计表下载"}}, "", 0},
      {9, "员工刷卡记录表", {{35, "员 工 刷 卡 记 录 表"}, {36, "部门："}, {38, "姓名："}, {39, "工号："}}, "/GLOG", 4096},
      {11, "Enroll", {{1, "dravo_tabro-v1.0"}}, "/ENROLL", 4096},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.type);
    const CompressedTemplate* t = findTemplate(e.type);
    ASSERT_NE(t, nullptr);
    std::vector<std::uint8_t> whole(t->size);
    ASSERT_TRUE(decompressTemplate(*t, 0, t->size, whole.data()));
    // The template is written to a temporary file so the Python readers can open it.
    const auto path = dir.path() / ("template" + std::to_string(e.type) + ".xls");
    engine_testing::writeBytes(path, whole);
    const engine_testing::XlrdBook book = engine_testing::readWithXlrd(path);
    ASSERT_EQ(book.error, "");
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, e.sheet);
    for (const auto& [index, text] : e.strings) {
      ASSERT_LT(static_cast<std::size_t>(index), book.sharedStrings.size());
      EXPECT_EQ(book.sharedStrings[index], text) << index;
    }
    // The string checked at index 48 for type 4 must appear exactly once in types 4, 5 and 11 and
    // not at all in the others.
    const bool uploadable = e.type == 4 || e.type == 5 || e.type == 11;
    EXPECT_EQ(std::count(book.sharedStrings.begin(), book.sharedStrings.end(), "dravo_tabro-v1.0"), uploadable ? 1 : 0);
    // Likewise a second fixed string must appear exactly once in types 4, 5, 7 and 8 only.
    const bool web = e.type == 4 || e.type == 5 || e.type == 7 || e.type == 8;
    EXPECT_EQ(std::count(book.sharedStrings.begin(), book.sharedStrings.end(), "http://www.dravotek.com"), web ? 1 : 0);
    const auto streams = engine_testing::readWithOlefile(path);
    // Olefile spells the control-character prefixes of the two property streams and the CompObj
    // stream as escaped text.
    for (const char* name : {"/Workbook", "/\\x05SummaryInformation", "/\\x05DocumentSummaryInformation", "/\\x01CompObj"})
      EXPECT_EQ(streams.count(name), 1u) << name;
    // The four common streams are always present; the extra one raises the count to five.
    EXPECT_EQ(streams.size(), e.extra.empty() ? 4u : 5u);
    if (!e.extra.empty()) {
      EXPECT_EQ(streams.at(e.extra), e.extraSize);
    }
    // The "- 1" drops the literal's terminating NUL so only the visible placeholder text is
    // searched for.
    const bool period = std::search(whole.begin(), whole.end(), std::begin("2000/XX/XX~2000/XX/XX"),
                                    std::end("2000/XX/XX~2000/XX/XX") - 1) != whole.end();
    EXPECT_EQ(period, e.type == 6 || e.type == 7 || e.type == 9);
  }
}

// --- the record pass over uploaded workbooks --------------------------------------

struct Collected : CellHandler {
  // Keyed by (row, column): a later cell at the same position replaces an earlier one, and numbers
  // holds the value only for number cells.
  std::map<std::pair<int, int>, std::pair<int, std::u16string>> cells;
  std::map<std::pair<int, int>, double> numbers;
  void cell(std::uint16_t row, std::uint16_t column, const CellValue& v) override {
    cells[{row, column}] = {v.kind, std::u16string(v.text)};
    if (v.kind == CellValue::kNumber) numbers[{row, column}] = v.number;
  }
};

// Reads "work_file" with the upload pass, collecting every cell.
int readCells(EngineTest& t, Collected& out) {
  // If openDocument fails the callback returns without cells, and the operation's result, which
  // readCells returns, carries the refusal code.
  Inside body([&](EmbeddedFileSystem& fs) {
    DocumentJob job;
    job.reportType = 1;
    auto doc = openDocument(t.session, fs, u"work_file", job);
    if (!doc) return;
    RecordJob records;
    records.cells = &out;
    recordPass(*doc, records);
  });
  return t.session.runOperation(t.fs, *operationInfo(1), body);
}

void putWorkbook(EngineTest& t, const std::vector<std::uint8_t>& workbook) {
  // The workbook bytes become the single stream "Workbook" of a compound file stored as
  // "work_file".
  const auto cfb = engine_testing::buildCfb({{u"Workbook", false, workbook}});
  t.fs.put(u"work_file", cfb.bytes.data(), cfb.bytes.size());
}

TEST_F(BiffTest, SharedStringsSplitAcrossContinueRecordsReadBack) {
  Biff g;
  // A start record with version 0x0600 and type 5 opens the workbook globals; the sheet's own
  // start record later uses type 0x0010.
  g.record(0x0809, data({0x0600, 0x0005, 0, 0, 0, 0, 0, 0}));
  // SST: "hello"; then "abcd" + (CONTINUE, switching to UTF-16) "ef中文gh";
  // then a rich string whose formatting runs straddle the next CONTINUE,
  // then a UTF-16 string split inside its characters.
  Biff sst;
  // Total and unique string counts are both 4.
  sst.u32(4);
  sst.u32(4);
  sst.u16(5), sst.u8(0);
  for (char c : std::string("hello")) sst.u8(c);
  // Declares 10 characters but supplies only 4 here; the other 6 come from the next record, whose
  // first byte 1 switches them to UTF-16.
  sst.u16(10), sst.u8(0);
  for (char c : std::string("abcd")) sst.u8(c);
  g.record(0x00FC, sst.bytes);
  Biff c1;
  c1.u8(1);
  for (char16_t c : std::u16string(u"ef中文gh")) c1.u16(c);
  // Flag 0x08 marks a rich string with 2 formatting runs of four bytes each after its 4
  // characters.
  c1.u16(4), c1.u8(0x08), c1.u16(2);
  for (char c : std::string("rich")) c1.u8(c);
  c1.u32(0x00010000);  // first run; the second is in the next record
  g.record(0x003C, c1.bytes);
  Biff c2;
  c2.u32(0x00020002);
  // A UTF-16 string of 3 characters gets only 1 here; the next continuation's first byte 0 sends
  // the remaining 2 as 8-bit characters.
  c2.u16(3), c2.u8(1), c2.u16(u'東');
  g.record(0x003C, c2.bytes);
  Biff c3;
  c3.u8(0);  // the rest in 8-bit characters
  c3.u8('x'), c3.u8('y');
  g.record(0x003C, c3.bytes);
  // The sheet record's first four payload bytes must hold the offset of the sheet's start record,
  // so they are patched once the globals' end record fixes that offset.
  const std::size_t sheetRecord = g.bytes.size();
  g.record(0x0085, std::vector<std::uint8_t>(8 + 1, 0));
  g.record(0x000A, {});
  const auto position = static_cast<std::uint32_t>(g.bytes.size());
  std::memcpy(g.bytes.data() + sheetRecord + 4, &position, 4);
  g.record(0x0809, data({0x0600, 0x0010, 0, 0, 0, 0, 0, 0}));
  // Rows 0–3 each reference shared string i with style 15.
  for (std::uint32_t i = 0; i < 4; ++i) {
    Biff cell;
    cell.u16(i), cell.u16(0), cell.u16(15), cell.u32(i);
    g.record(0x00FD, cell.bytes);
  }
  Biff mulrk;  // row 5, columns 1-2: 7 and 0.07
  mulrk.u16(5), mulrk.u16(1), mulrk.u16(15), mulrk.u32(30), mulrk.u16(15), mulrk.u32(31), mulrk.u16(2);
  g.record(0x00BD, mulrk.bytes);
  Biff mulblank;  // row 6, columns 0-2
  mulblank.u16(6), mulblank.u16(0), mulblank.u16(15), mulblank.u16(15), mulblank.u16(15), mulblank.u16(2);
  g.record(0x00BE, mulblank.bytes);
  Biff boolerr;
  // Value 1 with flag 0 is a boolean, which must arrive as number 1.0 with kind 1.
  boolerr.u16(7), boolerr.u16(0), boolerr.u16(15), boolerr.u8(1), boolerr.u8(0);
  g.record(0x0205, boolerr.bytes);
  Biff label;
  label.u16(8), label.u16(3), label.u16(15), label.u16(2), label.u8(1), label.u16(u'中'), label.u16(u'文');
  g.record(0x0204, label.bytes);
  g.record(0x000A, {});
  putWorkbook(*this, g.bytes);

  Collected got;
  ASSERT_EQ(readCells(*this, got), 0);
  using Cell = std::pair<int, std::u16string>;
  // Kinds 3, 1 and 4 are text, number and blank; row 4 has no cells, and rich formatting and the
  // mid-string switches leave only the plain text.
  const std::map<std::pair<int, int>, Cell> expected = {
      {{0, 0}, {3, u"hello"}}, {{1, 0}, {3, u"abcdef中文gh"}}, {{2, 0}, {3, u"rich"}}, {{3, 0}, {3, u"東xy"}},
      {{5, 1}, {1, u""}},      {{5, 2}, {1, u""}},              {{6, 0}, {4, u""}},    {{6, 1}, {4, u""}},
      {{6, 2}, {4, u""}},      {{7, 0}, {1, u""}},              {{8, 3}, {3, u"中文"}}};
  EXPECT_EQ(got.cells, expected);
  EXPECT_EQ(got.numbers[std::make_pair(5, 1)], 7.0);
  EXPECT_EQ(got.numbers[std::make_pair(5, 2)], 0.07);
  EXPECT_EQ(got.numbers[std::make_pair(7, 0)], 1.0);
}

TEST_F(BiffTest, RejectsAStreamThatIsNotAWorkbook) {
  // A start record with a different version word, a lone end record, and 600 zero bytes must each
  // be refused with kErrNotWorkbook before any cell is reported.
  for (const auto& workbook : {data({0x0809, 8, 0x0400, 0x0005, 0, 0}), data({0x000A, 0}), std::vector<std::uint8_t>(600, 0)}) {
    putWorkbook(*this, workbook);
    Collected got;
    EXPECT_EQ(readCells(*this, got), kErrNotWorkbook);
    EXPECT_TRUE(got.cells.empty());
  }
}

// A workbook written by another program passes cell by cell: xlwt writes it
// (strings long enough to cross CONTINUE records, numbers as RK and NUMBER,
// dates, booleans, styled blanks), xlrd says what it holds.
TEST_F(BiffTest, WorkbooksWrittenByXlwtPassCellByCell) {
  const auto path = dir.path() / "xlwt.xls";
  // The script prints one line per non-empty cell: hex sheet name, row, column, then kind 3 with
  // hex UTF-8 text, kind 1 with a float (numbers, dates, booleans), or kind 4 with "-" for blanks.
  const std::string script =
      "import sys, xlwt, xlrd, datetime\n"
      "w = xlwt.Workbook(encoding='utf-8')\n"
      "date = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm')\n"
      "boxed = xlwt.easyxf('borders: left thin')\n"
      "for n, name in enumerate(['First', '第二']):\n"
      "  s = w.add_sheet(name)\n"
      "  for r in range(300):\n"
      "    s.write(r, 0, 'row %d of %s ' % (r, name) + 'x' * (r % 40))\n"
      "    s.write(r, 1, '中文文本 %d ' % r + '字' * (r % 30))\n"
      "    s.write(r, 2, r * 3 - 100)\n"
      "    s.write(r, 3, r / 7.0)\n"
      "    s.write(r, 4, datetime.datetime(2015, 1, 1 + r % 28, r % 24, r % 60), date)\n"
      "    s.write(r, 5, r % 2 == 0)\n"
      "    s.write(r, 6, None, boxed)\n"
      "w.save(sys.argv[1])\n"
      "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
      "for s in b.sheets():\n"
      "  for r in range(s.nrows):\n"
      "    for c in range(s.ncols):\n"
      "      x = s.cell(r, c)\n"
      "      if x.ctype == 1: print(s.name.encode().hex(), r, c, 3, x.value.encode().hex())\n"
      "      elif x.ctype in (2, 3, 4): print(s.name.encode().hex(), r, c, 1, repr(float(x.value)))\n"
      "      elif x.ctype == 6: print(s.name.encode().hex(), r, c, 4, '-')\n";
  const std::string listing = engine_testing::runPython(script, path);
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << listing;
  ASSERT_TRUE(fs.loadFromStream(u"work_file", in));

  // The two sheets' cells arrive one sheet after the other; xlrd lists them
  // the same way, so compare in order.
  std::istringstream lines(listing);
  std::vector<std::string> expected;
  std::string sheet, value;
  int row, column, kind;
  while (lines >> sheet >> row >> column >> kind >> value) expected.push_back(std::to_string(kind) + " " + value);
  // Two sheets of 300 rows and 7 columns each: 4200 listed cells.
  ASSERT_EQ(expected.size(), 2u * 300 * 7) << listing.substr(0, 400);
  // Renders each cell in the script's format, text as lowercase hex of its UTF-8 bytes, so the two
  // lists compare entry by entry.
  struct Ordered : CellHandler {
    std::vector<std::string> cells;
    void cell(std::uint16_t, std::uint16_t, const CellValue& v) override {
      if (v.kind == CellValue::kText) {
        std::string hex;
        for (unsigned char ch : engine_testing::utf8(v.text)) {
          static const char* digits = "0123456789abcdef";
          hex += digits[ch >> 4];
          hex += digits[ch & 15];
        }
        cells.push_back("3 " + hex);
      } else if (v.kind == CellValue::kNumber) {
        char text[64];
        // %.17g prints enough digits to round-trip any double.
        std::snprintf(text, sizeof text, "%.17g", v.number);
        cells.push_back("1 " + std::string(text));
      } else {
        cells.push_back("4 -");
      }
    }
  } ordered;
  Inside body([&](EmbeddedFileSystem& f) {
    DocumentJob job;
    job.reportType = 1;
    auto doc = openDocument(session, f, u"work_file", job);
    if (!doc) return;
    RecordJob records;
    records.cells = &ordered;
    recordPass(*doc, records);
  });
  ASSERT_EQ(session.runOperation(fs, *operationInfo(1), body), 0);
  ASSERT_EQ(ordered.cells.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i][0] == '1') {
      // repr and %.17g may spell the same double differently.
      EXPECT_EQ(std::stod(expected[i].substr(2)), std::stod(ordered.cells[i].substr(2))) << i;
    } else {
      EXPECT_EQ(expected[i], ordered.cells[i]) << i;
    }
  }
}

}  // namespace
}  // namespace engine
