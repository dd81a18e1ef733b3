// The management-log workbook: one row per management log entry.
#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/biff_records.h"
#include "engine/clock_data.h"
#include "engine/dates.h"
#include "engine/engine_host.h"
#include "engine/errors.h"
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

class ManagementLogWriter : public SheetWriter {
 public:
  std::u16string sheetName(std::uint32_t) override {
    const std::string digits = std::to_string(cd::settings::machineNumber(clockViews().settings));
    return std::u16string(digits.begin(), digits.end());
  }
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(8);
    const TableView& log = clockViews().managementLog;
    const std::uint32_t total = std::min(log.records, kMaxLogRows);
    const auto machine = static_cast<std::int32_t>(cd::settings::machineNumber(clockViews().settings));
    appendFirstBlock(out, *blocks, total > 0 ? kFirstLogRow + total - 1 : kFirstLogRow - 1);
    for (std::uint32_t i = 0; i < total; ++i) {
      if (!reportProgress(static_cast<int>(100ull * i / total))) return;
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
    if (failed()) return;
    appendBlock(out, blocks->suffix());
  }
};

}  // namespace

int downloadManagementLog(EmbeddedFileSystem& fs) {
  ManagementLogWriter writer;
  return reports::download(fs, 8, writer);
}

}  // namespace engine
