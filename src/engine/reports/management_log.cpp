// SPDX-License-Identifier: GPL-3.0-or-later
// The management-log workbook: one sheet per clock, named by the clock's
// machine number, one row per management log entry. The sheets of a
// workbook already in the work file are carried over in front. A group's
// clocks are written in one pass, each clock's sheet once, so the work
// grows with the number of rows and not with the square of the clocks.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/errors.h"
#include "engine/formats/biff_records.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "engine/reports/report_common.h"
#include "engine/template_styles.h"

namespace engine {

namespace cd = clockdata;
using reports::appendBlock;
using reports::appendFirstBlock;

namespace {

constexpr std::uint32_t kOperationStrings[25] = {17, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 34};
constexpr std::uint32_t kRs485String = 30;
constexpr std::uint32_t kOtherOperationString = 17;
constexpr std::uint16_t kFirstLogRow = 4;
constexpr std::uint32_t kMaxLogRows = 0xFFFF - kFirstLogRow;

// The sheets of the workbook an earlier clock's run left in "work_file":
// the whole "/Workbook" stream and, per sheet, its name and its substream
// from the BOF up to (not including) its EOF. The template's sheets hold no
// stream positions, so a substream can be copied as it is.
class EarlierSheets : public ChunkHandler {
 public:
  struct Sheet {
    std::u16string name;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };

  bool chunk(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) override {
    stream_.insert(stream_.end(), bytes, bytes + length);
    return true;
  }

  void load(Session& session, EmbeddedFileSystem& fs) {
    if (!readEarlierStream(session, fs, u"work_file", u"/Workbook", *this)) return;
    std::vector<Sheet> found;
    // The globals: the BOUNDSHEET records up to the first EOF.
    std::size_t at = 0;
    for (bool first = true; at + 4 <= stream_.size(); first = false) {
      const std::uint16_t type = cd::getU16(stream_.data() + at);
      const std::uint16_t length = cd::getU16(stream_.data() + at + 2);
      if (at + 4 + length > stream_.size()) return;
      const std::uint8_t* d = stream_.data() + at + 4;
      at += 4 + length;
      if (first && type != biff::kBof) return;
      if (type == biff::kEof) break;
      if (type != biff::kBoundSheet || length < 8) continue;
      Sheet sheet;
      sheet.begin = cd::getU32(d);
      const bool wide = (d[7] & 1) != 0;
      const std::size_t count = std::min<std::size_t>(d[6], (length - 8u) / (wide ? 2 : 1));
      for (std::size_t k = 0; k < count; ++k)
        sheet.name.push_back(wide ? static_cast<char16_t>(cd::getU16(d + 8 + 2 * k)) : static_cast<char16_t>(d[8 + k]));
      found.push_back(std::move(sheet));
    }
    for (Sheet& sheet : found) {
      if (!substreamEnd(sheet)) return;  // a damaged earlier file: start afresh
    }
    sheets_ = std::move(found);
  }

  std::size_t size() const { return sheets_.size(); }
  const Sheet& sheet(std::size_t i) const { return sheets_[i]; }
  const std::uint8_t* bytes(std::size_t i) const { return stream_.data() + sheets_[i].begin; }

 private:
  bool substreamEnd(Sheet& sheet) const {
    std::size_t at = sheet.begin;
    if (at + 4 > stream_.size() || cd::getU16(stream_.data() + at) != biff::kBof) return false;
    while (at + 4 <= stream_.size()) {
      const std::uint16_t type = cd::getU16(stream_.data() + at);
      const std::uint16_t length = cd::getU16(stream_.data() + at + 2);
      if (type == biff::kEof) {
        sheet.end = static_cast<std::uint32_t>(at);
        return true;
      }
      at += 4 + length;
    }
    return false;
  }

  std::vector<std::uint8_t> stream_;
  std::vector<Sheet> sheets_;
};

class ManagementLogWriter : public SheetWriter {
 public:
  // clocks: the clocks whose sheets follow the earlier ones, in order;
  // none: one sheet for the clock bound to the session.
  ManagementLogWriter(Session& session, EmbeddedFileSystem& fs, const std::vector<TabroDeviceData*>& clocks)
      : session_(session), fs_(fs), clocks_(clocks) {}

  std::uint32_t sheetCount() override {
    earlier_.load(session_, fs_);
    std::unordered_set<std::u16string> taken;
    for (std::size_t i = 0; i < earlier_.size(); ++i) {
      names_.push_back(earlier_.sheet(i).name);
      taken.insert(names_.back());
    }
    for (std::size_t k = 0; k < ownSheets(); ++k) {
      const std::uint8_t* settings = clocks_.empty() ? session_.clock().views().settings : clocks_[k]->settings.data();
      names_.push_back(uniqueName(cd::settings::machineNumber(settings), taken));
      taken.insert(names_.back());
    }
    return static_cast<std::uint32_t>(names_.size());
  }
  std::u16string sheetName(std::uint32_t sheet) override { return names_[sheet]; }
  void write(RecordStream& out, std::uint32_t sheet) override {
    if (sheet < earlier_.size()) {
      const auto& s = earlier_.sheet(sheet);
      out.appendBytes(earlier_.bytes(sheet), s.end - s.begin);
      return;
    }
    const std::size_t k = sheet - earlier_.size();
    if (k == 0 && clocks_.size() > 1) out.reserve(ownBytesAtMost());
    if (!clocks_.empty()) session_.bind(*clocks_[k]);
    writeOwnSheet(out, k);
  }

 private:
  std::size_t ownSheets() const { return clocks_.empty() ? 1 : clocks_.size(); }

  // An upper bound of the bytes of this run's own sheets: the fixed blocks,
  // the EOF and per row its seven cells at their longest (five RK or SST
  // cells of 14 bytes, a face operation's text of 21, a NUMBER of 18).
  std::uint32_t ownBytesAtMost() const {
    constexpr std::uint64_t kRowAtMost = 5 * 14 + 21 + 18;
    const SheetBlocks* blocks = findSheetBlocks(Operation::kManagementLog);
    std::uint64_t bytes = 0;
    for (const TabroDeviceData* clock : clocks_) {
      const std::uint64_t rows = std::min<std::uint64_t>(clock->managementLog.size() / cd::kManagementLogRecordSize, kMaxLogRows);
      bytes += blocks->blocks[0].length + blocks->suffix().length + 4 + kRowAtMost * rows;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  }

  // The machine number, or "N (k)" with the smallest k from 2 on that no
  // sheet before has: two clocks of a group may share a machine number.
  static std::u16string uniqueName(std::uint32_t machine, const std::unordered_set<std::u16string>& taken) {
    const std::string digits = std::to_string(machine);
    const std::u16string base(digits.begin(), digits.end());
    if (!taken.count(base)) return base;
    for (unsigned k = 2;; ++k) {
      const std::string suffix = " (" + std::to_string(k) + ")";
      const std::u16string name = base + std::u16string(suffix.begin(), suffix.end());
      if (!taken.count(name)) return name;
    }
  }

  // The sheet of the bound clock, the k-th of this run's own sheets: the
  // progress runs over all of them.
  void writeOwnSheet(RecordStream& out, std::size_t k) {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kManagementLog);
    const TableView& log = session_.clock().views().managementLog;
    const std::uint32_t total = std::min(log.records, kMaxLogRows);
    const auto machine = static_cast<std::int32_t>(cd::settings::machineNumber(session_.clock().views().settings));
    appendFirstBlock(out, *blocks, total > 0 ? kFirstLogRow + total - 1 : kFirstLogRow - 1);
    for (std::uint32_t i = 0; i < total; ++i) {
      if (!session_.reportProgress(static_cast<int>(100ull * (k * total + i) / (ownSheets() * total)))) return;
      const std::uint8_t* r = log.record(i);
      const auto row = static_cast<std::uint16_t>(kFirstLogRow + i);
      const bool last = i + 1 == total;
      const std::uint16_t cell = last ? xf::kLogLast : (i % 2 == 0 ? xf::kLogOdd : xf::kLogEven);
      const std::uint16_t time = last ? xf::kLogLastTime : (i % 2 == 0 ? xf::kLogOddTime : xf::kLogEvenTime);
      writeIntegerCell(out, row, 0, cell, static_cast<std::int32_t>(i + 1));
      writeIntegerCell(out, row, 1, cell, machine);
      const std::uint32_t manager = cd::management::managerId(r);
      if (manager == cd::kRs485ManagerId) writeSstCell(out, row, 2, cell, kRs485String);
      else if (manager == 0) writeBlankCell(out, row, 2, cell);
      else writeIntegerCell(out, row, 2, cell, static_cast<std::int32_t>(manager));
      const unsigned operation = cd::management::operation(r);
      if (operation == 25) writeTextCell(out, row, 3, cell, u"人脸注册");
      else if (operation == 26) writeTextCell(out, row, 3, cell, u"人脸删除");
      else writeSstCell(out, row, 3, cell, operation <= 24 ? kOperationStrings[operation] : kOtherOperationString);
      const std::uint32_t target = cd::management::targetId(r);
      if (target == 0) writeBlankCell(out, row, 4, cell);
      else writeIntegerCell(out, row, 4, cell, static_cast<std::int32_t>(target));
      if (operation == 1 || operation == 4 || operation == 7)
        writeIntegerCell(out, row, 5, cell, static_cast<std::int32_t>(cd::management::parameter(r)));
      else writeBlankCell(out, row, 5, cell);
      writeNumberCell(out, row, 6, time, spreadsheetSerial(cd::management::time(r)));
    }
    if (session_.failed()) return;
    appendBlock(out, blocks->suffix());
  }

  Session& session_;
  EmbeddedFileSystem& fs_;
  std::vector<TabroDeviceData*> clocks_;
  EarlierSheets earlier_;
  std::vector<std::u16string> names_;
};

}  // namespace

int downloadManagementLog(Session& session, EmbeddedFileSystem& fs) {
  ManagementLogWriter writer(session, fs, {});
  return reports::download(session, fs, Operation::kManagementLog, writer);
}

int downloadManagementLog(Session& session, EmbeddedFileSystem& fs, const std::vector<TabroDeviceData*>& clocks) {
  // The run starts on the first clock, as the clock-by-clock runs did; with
  // none there is nothing to report on.
  if (clocks.empty()) session.unbind();
  else session.bind(*clocks.front());
  ManagementLogWriter writer(session, fs, clocks);
  return reports::download(session, fs, Operation::kManagementLog, writer);
}

}  // namespace engine
