// SPDX-License-Identifier: GPL-3.0-or-later
// The employee information workbook: the company name, then one row per
// employee with the machine numbers it is enrolled on, its privilege and the
// credentials it holds. Each row also remembers, in the hidden column L, the
// machine list and the values it was written with (L3 the company name);
// the "/ENROLL" stream keeps the same lists as fixed records for a reader
// that finds the stream intact.
//
// The rows come from the caller (merged over all clocks of a node), so this
// operation reads nothing from the bound clock data.
#include <algorithm>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/enroll_info.h"
#include "engine/errors.h"
#include "engine/formats/biff_records.h"
#include "engine/host/engine_host.h"
#include "engine/reports/report_common.h"
#include "engine/template_styles.h"

namespace engine {

using reports::appendBlock;

namespace {

constexpr std::uint16_t kCompanyRow = 2;
constexpr std::uint16_t kCompanyColumn = 2;
constexpr std::uint16_t kCompanyLastColumn = 7;
constexpr std::uint16_t kColumns = 11;  // A..K, the visible table
constexpr std::uint16_t kMemoryColumn = 11;
constexpr std::uint16_t kBlankRows = 100;
// Characters a LABEL cell holds.
constexpr std::size_t kMaxLabelCharacters = 255;
constexpr std::uint32_t kRecordSize = 18;
constexpr std::uint32_t kMinimumStream = 4096;
// L3: the company name the workbook was written with.
constexpr std::u16string_view kCompanyMemory = u"company:";

// A text of up to 255 characters as one LABEL (the notes may be longer than
// the short labels writeTextCell takes); an empty text as a blank.
void writeLongText(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t style, std::u16string_view text) {
  if (text.empty()) {
    writeBlankCell(out, row, column, style);
    return;
  }
  text = text.substr(0, kMaxLabelCharacters);
  std::vector<std::uint8_t> r(9 + 2 * text.size());
  clockdata::putU16(r.data(), row);
  clockdata::putU16(r.data() + 2, column);
  clockdata::putU16(r.data() + 4, style);
  clockdata::putU16(r.data() + 6, static_cast<std::uint16_t>(text.size()));
  r[8] = 1;  // UTF-16
  for (std::size_t i = 0; i < text.size(); ++i) clockdata::putU16(r.data() + 9 + 2 * i, text[i]);
  out.appendRecord(biff::kLabel, r.data(), static_cast<std::uint32_t>(r.size()));
}

void writeMark(RecordStream& out, std::uint16_t row, std::uint16_t column, bool set) {
  if (set) writeTextCell(out, row, column, xf::kEnrollShown, u"/");
  else writeBlankCell(out, row, column, xf::kEnrollShown);
}

std::u16string machineText(const std::vector<std::uint8_t>& machines) {
  std::u16string text;
  for (std::uint8_t m : machines) {
    if (!text.empty()) text += u", ";
    for (char c : std::to_string(m)) text.push_back(static_cast<char16_t>(c));
  }
  return text;
}

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// "<id>:<m1>,<m2>;<privilege>;<length>:<name>;<length>:<department>", and
// ";※" when the notes cell ends with a conflict line. The texts are counted,
// not quoted, so they may hold any character.
std::u16string memoryText(const EnrollEmployee& e) {
  std::string list = std::to_string(e.id) + ":";
  for (std::size_t k = 0; k < e.machines.size(); ++k) list += (k > 0 ? "," : "") + std::to_string(e.machines[k]);
  const auto privilege = static_cast<unsigned>(e.privilege);
  std::u16string text = ascii(list + ";" + std::to_string(privilege < 3 ? privilege : 0) + ";");
  text += ascii(std::to_string(e.name.size()) + ":") + e.name + u";";
  text += ascii(std::to_string(e.department.size()) + ":") + e.department;
  if (!e.conflict.empty()) text += std::u16string(u";") + kEnrollConflictMark;
  return text;
}

// The user's note, then the clocks' differences on a line of their own.
std::u16string noteCell(const EnrollEmployee& e) {
  if (e.conflict.empty()) return e.note2;
  return e.note2 + (e.note2.empty() ? u"" : u"\n") + kEnrollConflictMark + e.conflict;
}

class EnrollInfoWriter : public SheetWriter {
 public:
  EnrollInfoWriter(Session& session, const EnrollWorkbook& workbook) : session_(session), workbook_(workbook) {}
  std::u16string sheetName(std::uint32_t) override { return u"员工信息表"; }
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kEnrollInfo);
    const auto& employees = workbook_.employees;
    const auto n = static_cast<std::uint32_t>(employees.size());
    const std::uint32_t rows = n > 0 ? n : kBlankRows;
    reports::appendFirstBlock(out, *blocks, kEnrollFirstRow + rows - 1);
    writeLongText(out, kCompanyRow, kCompanyColumn, xf::kCompany, std::u16string_view(workbook_.company).substr(0, kEnrollCompanyLength));
    // The rest of its merged area, so the border goes all round.
    for (std::uint16_t c = kCompanyColumn + 1; c <= kCompanyLastColumn; ++c) writeBlankCell(out, kCompanyRow, c, xf::kCompany);
    writeLongText(out, kCompanyRow, kMemoryColumn, xf::kPlain,
                  std::u16string(kCompanyMemory) + workbook_.company.substr(0, kEnrollCompanyLength));
    appendBlock(out, blocks->blocks[1]);
    if (n == 0) {
      std::vector<std::uint16_t> styles(kColumns, xf::kEnrollEdit);
      for (std::uint16_t c = 5; c <= 8; ++c) styles[c] = xf::kEnrollShown;
      styles[9] = styles[10] = xf::kEnrollNote;
      for (std::uint16_t k = 0; k < kBlankRows; ++k) {
        if (!session_.reportProgress(20 * k / kBlankRows)) return;
        writeCell(out, kCellMulBlank, static_cast<std::uint16_t>(kEnrollFirstRow + k), 0, 0, kColumns,
                  reinterpret_cast<std::uintptr_t>(styles.data()));
      }
    }
    for (std::uint32_t k = 0; k < n; ++k) {
      if (!session_.reportProgress(static_cast<int>(20ull * k / n))) return;
      const EnrollEmployee& e = employees[k];
      const auto row = static_cast<std::uint16_t>(kEnrollFirstRow + k);
      writeIntegerCell(out, row, 0, xf::kEnrollEdit, static_cast<std::int32_t>(e.id));
      writeLongText(out, row, 1, xf::kEnrollEdit, e.name);
      writeLongText(out, row, 2, xf::kEnrollEdit, e.department);
      writeLongText(out, row, kEnrollMachineColumn, xf::kEnrollEdit, machineText(e.machines));
      const auto privilege = static_cast<std::size_t>(e.privilege);
      writeTextCell(out, row, 4, xf::kEnrollEdit, kPrivilegeTexts[privilege < 3 ? privilege : 0]);
      writeMark(out, row, 5, e.face);
      writeIntegerCell(out, row, 6, xf::kEnrollShown, static_cast<std::int32_t>(e.fingerprints));
      writeMark(out, row, 7, e.card);
      writeMark(out, row, 8, e.password);
      writeLongText(out, row, 9, xf::kEnrollNote, e.note1);
      writeLongText(out, row, 10, xf::kEnrollNote, noteCell(e));
      writeLongText(out, row, kMemoryColumn, xf::kPlain, memoryText(e));
    }
    if (session_.failed()) return;
    appendBlock(out, blocks->suffix());
    session_.reportProgress(80);
  }

 private:
  Session& session_;
  const EnrollWorkbook& workbook_;
};

// The remembered machine lists as 18-byte records (user ID, count, ten
// machine numbers, three spare bytes), then 0xFF up to at least 4096 bytes:
// an ID of 0xFFFFFFFF ends the records.
std::vector<std::uint8_t> enrollRecords(const std::vector<EnrollEmployee>& employees) {
  std::vector<std::uint8_t> bytes(employees.size() * kRecordSize, 0);
  for (std::size_t k = 0; k < employees.size(); ++k) {
    std::uint8_t* r = bytes.data() + k * kRecordSize;
    const EnrollEmployee& e = employees[k];
    clockdata::putU32(r, e.id);
    const std::size_t count = std::min(e.machines.size(), kEnrollMaxMachines);
    r[4] = static_cast<std::uint8_t>(count);
    std::copy_n(e.machines.begin(), count, r + 5);
  }
  if (bytes.size() < kMinimumStream) bytes.resize(kMinimumStream, 0xFF);
  return bytes;
}

}  // namespace

int writeEnrollInfo(Session& session, EmbeddedFileSystem& fs, const EnrollWorkbook& workbook) {
  if (workbook.employees.size() > kEnrollMaxEmployees) return kErrTooManyEmployees;
  EnrollInfoWriter writer(session, workbook);
  return reports::downloadWithEnrollStream(session, fs, Operation::kEnrollInfo, writer, enrollRecords(workbook.employees));
}

}  // namespace engine
