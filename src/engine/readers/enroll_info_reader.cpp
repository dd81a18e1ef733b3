// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the edited employee information workbook: the company name, the
// employee rows and the machine lists the workbook was written with. Every
// cell is checked before the caller gets anything; "work_file" is left as
// it was.
//
// Sheet: C3 the company name (L3, hidden, "company:<name>" as written);
// from row 5 on (0-based row 4) one employee per row whose column A is
// filled:
//   A ID, B name, C department, D machine numbers, E privilege,
//   F..I face / fingerprints / card / password (shown only), J, K notes,
//   L (hidden) "<id>:<m1>,<m2>,...;<privilege>;<n>:<name>;<n>:<department>"
//   as written, ";※" added when K ends with the clocks' differences;
//   workbooks written before the values were kept hold "<id>:<m1>,..." only.
// The memory in L is matched by the ID written in it, not by the row, so
// sorting the rows keeps it; the "/ENROLL" stream, when a re-save kept it,
// wins over its machine lists.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/enroll_info.h"
#include "engine/errors.h"
#include "engine/formats/compound_file.h"
#include "engine/host/engine_host.h"
#include "engine/readers/upload_sheet.h"

namespace engine {

namespace {

using readers::StoredCell;

constexpr std::uint16_t kCompanyRow = 2;
constexpr std::uint16_t kCompanyColumn = 2;
constexpr std::uint16_t kLastColumn = 10;
constexpr std::uint16_t kMemoryColumn = 11;
constexpr std::int64_t kMaxUserId = 99999999;
constexpr std::uint32_t kRecordSize = 18;
constexpr std::uint32_t kEndOfRecords = 0xFFFFFFFF;
constexpr std::u16string_view kCompanyMemory = u"company:";

using MachineList = std::vector<std::uint8_t>;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A number as the shortest decimal text that reads back as the same value.
std::u16string numberText(double v) {
  if (!std::isfinite(v)) return u"";
  if (v == std::floor(v) && std::fabs(v) < 1e15) return ascii(std::to_string(static_cast<long long>(v)));
  char buf[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return ascii(buf);
}

// A text cell's characters, or a number cell's digits.
std::u16string cellText(const StoredCell& c) {
  if (c.kind == CellValue::kText) return c.text;
  if (c.kind == CellValue::kNumber) return numberText(c.number);
  return u"";
}

// Appends the numbers of a text to list (repeats dropped); false for a number
// outside 1..255, more than the list may hold, or no number at all.
bool parseMachines(std::u16string_view text, MachineList& list) {
  bool any = false;
  for (std::size_t at = 0; at < text.size();) {
    if (!isDigit(text[at])) {
      ++at;
      continue;
    }
    std::uint32_t v = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) v = std::min<std::uint32_t>(v * 10 + (text[at] - u'0'), 1000);
    if (v < 1 || v > 255) return false;
    any = true;
    const auto m = static_cast<std::uint8_t>(v);
    if (std::find(list.begin(), list.end(), m) != list.end()) continue;
    if (list.size() == kEnrollMaxMachines) return false;
    list.push_back(m);
  }
  return any;
}

// One row's memory from the hidden column.
struct Memory {
  MachineList list;
  std::optional<EnrollShown> shown;  // none in workbooks written before it was kept
  bool conflictLine = false;         // the notes cell ends with the clocks' differences
  bool operator==(const Memory&) const = default;
};

// Takes the decimal number of up to `digits` digits at the front of text.
bool takeNumber(std::u16string_view& text, std::size_t digits, std::uint32_t& v) {
  std::size_t n = 0;
  v = 0;
  while (n < text.size() && n < digits && isDigit(text[n])) v = v * 10 + (text[n++] - u'0');
  text.remove_prefix(n);
  return n > 0;
}

bool takeChar(std::u16string_view& text, char16_t c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "<length>:<text>": the counted text, at most four characters as a row's
// fields hold.
bool takeCounted(std::u16string_view& text, std::u16string& out) {
  std::uint32_t n = 0;
  if (!takeNumber(text, 1, n) || n > kEnrollNameLength || !takeChar(text, u':') || text.size() < n) return false;
  out.assign(text.substr(0, n));
  text.remove_prefix(n);
  return true;
}

// The memory as the writer puts it in the hidden column (see the top of the
// file); false for anything else.
bool parseMemory(std::u16string_view text, std::uint32_t& id, Memory& memory) {
  std::uint32_t v = 0;
  if (!takeNumber(text, 8, v) || v < 1 || v > kMaxUserId || !takeChar(text, u':')) return false;
  const std::u16string_view list = text.substr(0, text.find(u';'));
  for (char16_t c : list)
    if (!isDigit(c) && c != u',' && c != u' ') return false;
  memory = Memory{};
  if (!list.empty() && !parseMachines(list, memory.list)) return false;
  text.remove_prefix(list.size());
  if (!text.empty()) {
    EnrollShown shown;
    std::uint32_t privilege = 0;
    if (!takeChar(text, u';') || !takeNumber(text, 1, privilege) || privilege >= std::size(kPrivilegeTexts) ||
        !takeChar(text, u';') || !takeCounted(text, shown.name) || !takeChar(text, u';') ||
        !takeCounted(text, shown.department))
      return false;
    shown.privilege = static_cast<Privilege>(privilege);
    memory.shown = std::move(shown);
    if (takeChar(text, u';')) memory.conflictLine = takeChar(text, kEnrollConflictMark);
    if (!text.empty()) return false;
  }
  id = v;
  return true;
}

// The user's part of a notes cell whose last line the writer added.
std::u16string withoutConflictLine(std::u16string text) {
  for (std::size_t at = text.size(); at-- > 0;)
    if (text[at] == kEnrollConflictMark && (at == 0 || text[at - 1] == u'\n')) {
      text.erase(at);
      while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
      break;
    }
  return text;
}

// The "/ENROLL" records: user ID, count, ten machine numbers, three spare
// bytes; an ID of 0xFFFFFFFF ends them. A record that does not hold a valid
// list is passed over.
class EnrollRecords : public ChunkHandler {
 public:
  std::map<std::uint32_t, MachineList> lists;
  bool chunk(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) override {
    for (std::uint32_t i = 0; i < length && !ended_; ++i) {
      record_[filled_++] = bytes[i];
      if (filled_ == kRecordSize) {
        filled_ = 0;
        take();
      }
    }
    return true;
  }

 private:
  void take() {
    const std::uint32_t id = clockdata::getU32(record_);
    if (id == kEndOfRecords || ++records_ > kEnrollMaxEmployees) {
      ended_ = true;
      return;
    }
    const std::uint8_t count = record_[4];
    if (id < 1 || id > kMaxUserId || count > kEnrollMaxMachines) return;
    MachineList list(record_ + 5, record_ + 5 + count);
    for (std::size_t k = 0; k < list.size(); ++k)
      if (list[k] == 0 || std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list[k]) != list.begin() + static_cast<std::ptrdiff_t>(k))
        return;
    lists[id] = std::move(list);
  }

  std::uint8_t record_[kRecordSize] = {};
  std::uint32_t filled_ = 0;
  std::uint32_t records_ = 0;
  bool ended_ = false;
};

class EnrollInfoReader : public OperationBody {
 public:
  EnrollInfoReader(Session& session, EnrollWorkbook& workbook) : session_(session), workbook_(workbook) {}
  void run(EmbeddedFileSystem& fs) override {
    workbook_ = EnrollWorkbook{};
    readers::UploadSheet sheet;
    readers::readUploadSheet(session_, fs, Operation::kEnrollInfo, sheet);
    if (session_.failed()) return;
    collect(sheet);
    if (session_.failed()) return;
    if (!session_.reportProgress(90)) return;
    // The stream, when a re-save kept it, is the more direct memory.
    EnrollRecords records;
    readEarlierStream(session_, fs, u"work_file", u"/ENROLL", records);
    if (session_.failed()) return;
    for (auto& [id, list] : records.lists) workbook_.written[id] = std::move(list);
  }

 private:
  void collect(const readers::UploadSheet& sheet) {
    const auto& cells = sheet.cells();
    std::set<std::uint32_t> seen;
    EnrollEmployee* current = nullptr;
    std::int32_t currentRow = -1;
    for (std::size_t k = 0; k < cells.size() && !session_.failed(); ++k) {
      const StoredCell& c = cells[k];
      const std::uint32_t location = readers::cellLocation(c.row, c.column);
      if (c.row == kCompanyRow && c.column == kCompanyColumn) {
        readCompany(c);
        continue;
      }
      if (c.row == kCompanyRow && c.column == kMemoryColumn) {
        rememberCompany(c);
        continue;
      }
      if (c.row < kEnrollFirstRow) continue;
      if (c.column == kMemoryColumn) {
        remember(c);
        continue;
      }
      if (c.row != currentRow) {
        currentRow = c.row;
        current = nullptr;
        if (!session_.reportProgress(static_cast<int>(90 * k / cells.size()))) return;
        if (c.column == 0 && !readers::isBlank(c)) current = readEmployee(c, seen);
        continue;
      }
      if (current == nullptr || c.column > kLastColumn) continue;  // a row without an ID is passed over
      switch (c.column) {
        case 1:
        case 2: {
          const std::u16string text = cellText(c);
          if (text.size() > kEnrollNameLength)
            return session_.failUpload(kErrBadCell, c.column == 1 ? UploadProblem::kName : UploadProblem::kDepartment, location);
          (c.column == 1 ? current->name : current->department) = text;
          break;
        }
        case kEnrollMachineColumn:
          if (!readMachines(c, current->machines)) return session_.failUpload(kErrBadCell, UploadProblem::kMachineNumbers, location);
          break;
        case 4:
          if (!readPrivilege(c, current->privilege)) return session_.failUpload(kErrBadCell, UploadProblem::kPrivilege, location);
          break;
        case 5: current->face = !readers::isBlank(c); break;
        case 6: {
          const std::int64_t n = readers::cellInteger(c);
          current->fingerprints = n >= 0 && n <= 10 ? static_cast<unsigned>(n) : 0;
          break;
        }
        case 7: current->card = !readers::isBlank(c); break;
        case 8: current->password = !readers::isBlank(c); break;
        case 9: current->note1 = cellText(c); break;
        case 10: current->note2 = cellText(c); break;
        default: break;
      }
    }
    // Two different memories under one ID (a row copied over another):
    // which one was written is unknown, so neither is trusted.
    for (std::uint32_t id : conflicting_) memory_.erase(id);
    for (auto& [id, m] : memory_) {
      workbook_.written[id] = m.list;
      if (m.shown) workbook_.shown[id] = *m.shown;
    }
    for (EnrollEmployee& e : workbook_.employees)
      if (const auto m = memory_.find(e.id); m != memory_.end() && m->second.conflictLine)
        e.note2 = withoutConflictLine(std::move(e.note2));
  }

  void readCompany(const StoredCell& c) {
    std::u16string text = cellText(c);
    if (text.size() > kEnrollCompanyLength)
      return session_.failUpload(kErrBadCell, UploadProblem::kCompanyName, readers::cellLocation(c.row, c.column));
    workbook_.company = std::move(text);
  }

  EnrollEmployee* readEmployee(const StoredCell& c, std::set<std::uint32_t>& seen) {
    const std::uint32_t location = readers::cellLocation(c.row, c.column);
    const std::int64_t id = userId(c);
    if (id < 1 || id > kMaxUserId) {
      session_.failUpload(kErrBadCell, UploadProblem::kUserId, location);
      return nullptr;
    }
    const auto key = static_cast<std::uint32_t>(id);
    if (!seen.insert(key).second) {
      session_.failUpload(kErrDuplicateId, UploadProblem::kDuplicateId, location);
      return nullptr;
    }
    if (workbook_.employees.size() == kEnrollMaxEmployees) {
      session_.failUpload(kErrTooManyEmployees, UploadProblem::kTooManyEmployees, location);
      return nullptr;
    }
    EnrollEmployee e;
    e.id = key;
    e.row = c.row;
    workbook_.employees.push_back(std::move(e));
    return &workbook_.employees.back();
  }

  // An ID must be a whole number, as a number or as digits only: a stray
  // letter in "12a" would otherwise enroll employee 12 on the clocks.
  static std::int64_t userId(const StoredCell& c) {
    if (c.kind == CellValue::kNumber) return c.number == std::floor(c.number) ? readers::cellInteger(c) : -1;
    if (c.kind != CellValue::kText) return -1;
    const std::u16string text = readers::withoutBlanks(c.text);
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isDigit)) return -1;
    return readers::cellInteger(StoredCell{c.row, c.column, CellValue::kText, 0, text});
  }

  static bool readMachines(const StoredCell& c, MachineList& list) {
    list.clear();
    if (readers::isBlank(c)) return true;
    if (c.kind == CellValue::kNumber) {
      if (!(c.number >= 1 && c.number <= 255) || c.number != std::floor(c.number)) return false;
      list.push_back(static_cast<std::uint8_t>(c.number));
      return true;
    }
    return c.kind == CellValue::kText && parseMachines(c.text, list);
  }

  static bool readPrivilege(const StoredCell& c, Privilege& privilege) {
    if (readers::isBlank(c)) {
      privilege = Privilege::kEmployee;
      return true;
    }
    if (c.kind != CellValue::kText) return false;
    const std::u16string text = readers::withoutBlanks(c.text);
    if (text.empty()) {
      privilege = Privilege::kEmployee;
      return true;
    }
    for (std::size_t k = 0; k < std::size(kPrivilegeTexts); ++k)
      if (text == kPrivilegeTexts[k]) {
        privilege = static_cast<Privilege>(k);
        return true;
      }
    return false;
  }

  void remember(const StoredCell& c) {
    if (c.kind != CellValue::kText) return;
    std::uint32_t id = 0;
    Memory memory;
    if (!parseMemory(c.text, id, memory)) return;
    const auto [at, inserted] = memory_.emplace(id, memory);
    if (!inserted && !(at->second == memory)) conflicting_.insert(id);
  }

  void rememberCompany(const StoredCell& c) {
    if (c.kind != CellValue::kText || !c.text.starts_with(kCompanyMemory)) return;
    const std::u16string company = c.text.substr(kCompanyMemory.size());
    if (company.size() <= kEnrollCompanyLength) workbook_.writtenCompany = company;
  }

  Session& session_;
  EnrollWorkbook& workbook_;
  std::map<std::uint32_t, Memory> memory_;
  std::set<std::uint32_t> conflicting_;
};

}  // namespace

int readEnrollInfo(Session& session, EmbeddedFileSystem& fs, EnrollWorkbook& workbook) {
  session.clearUploadFailure();
  EnrollInfoReader body(session, workbook);
  // The workbook is only read: the run's output page file is dropped and
  // "work_file" stays as the caller put it.
  OperationInfo info = operationInfo(Operation::kEnrollInfo);
  info.output = OutputRule::kDiscard;
  return session.runOperation(fs, info, body);
}

}  // namespace engine
