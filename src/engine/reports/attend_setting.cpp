// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance-settings workbook: the shifts, state switches and bells of
// the first clock.
#include <string>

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

namespace {

// Indexed by the state number 0 to 6. Entry 0 makes writeSst write a blank, so state 0 and any
// state above 6 show nothing.
constexpr std::uint32_t kStateStrings[7] = {0, 9, 11, 34, 35, 36, 37};
// Indexed by the bell output 0 to 2. Larger values get 0 and stay blank.
constexpr std::uint32_t kOutputStrings[3] = {18, 12, 13};
constexpr std::uint32_t kWeekdayMark = 10;
struct BellLength {
  std::uint8_t seconds;
  std::uint32_t sst;
};
// The bell durations in seconds that have a string. A duration not listed leaves the length cell
// blank.
constexpr BellLength kBellLengths[] = {{3, 25}, {5, 26}, {10, 38}, {15, 39}, {20, 40}, {30, 41}, {45, 42}, {60, 43}};
constexpr std::uint16_t kFirstSettingRow = 5;

// Writes a time-of-day RK value from minutes since midnight, or a styled blank when the time is
// absent.
void writeTime(RecordStream& out, std::uint16_t row, std::uint16_t column, bool present, int minutes) {
  if (present) writeRkCell(out, row, column, xf::kSettingTime, rkTimeOfDay(minutes));
  else writeBlankCell(out, row, column, xf::kSettingTime);
}

// String index 0 stands for an empty cell throughout this sheet.
void writeSst(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint32_t sst) {
  if (sst != 0) writeSstCell(out, row, column, xf::kSettingText, sst);
  else writeBlankCell(out, row, column, xf::kSettingText);
}

class AttendSettingWriter : public SheetWriter {
 public:
  explicit AttendSettingWriter(Session& session) : session_(session) {}
  std::u16string sheetName(std::uint32_t) override { return u"考勤设置表"; }
  // The head block and section title come first, then the second block and one row per shift, then
  // the third block and the suffix. A failed session stops it before the closing blocks.
  void write(RecordStream& out, std::uint32_t) override {
    const SheetBlocks* blocks = findSheetBlocks(Operation::kAttendSettingDownload);
    const std::uint8_t* s = session_.clock().views().settings;
    appendBlock(out, blocks->blocks[0]);
    writeTextCell(out, 2, 7, xf::kSection, u"2.状态自动移位时间");
    appendBlock(out, blocks->blocks[1]);
    for (std::uint16_t i = 0; i < cd::settings::kShiftCount; ++i) {
      // Progress rises by 4 per shift, starting at 0.
      if (!session_.reportProgress(4 * i)) return;
      const auto row = static_cast<std::uint16_t>(kFirstSettingRow + i);
      writeIntegerCell(out, row, 0, xf::kSettingNumber, i + 1);
      // Segment s fills columns 1 + 2s (check-in) and 2 + 2s (check-out), so segment 1 fills
      // columns 3 and 4.
      for (std::uint16_t segment = 0; segment < cd::settings::kSegmentsPerShift; ++segment) {
        const std::uint32_t w = cd::settings::segmentWord(s, i, segment);
        writeTime(out, row, static_cast<std::uint16_t>(1 + 2 * segment), cd::segment::hasCheckIn(w), cd::segment::checkInMinutes(w));
        writeTime(out, row, static_cast<std::uint16_t>(2 + 2 * segment), cd::segment::hasCheckOut(w), cd::segment::checkOutMinutes(w));
      }
      writeIntegerCell(out, row, 7, xf::kSettingNumber, i + 1);
      const cd::settings::StateSwitch state = cd::settings::stateSwitch(s, i);
      // The switch time is shown only when present and a valid clock time; hour 24 or minute 60
      // leaves it blank.
      writeTime(out, row, 8, state.present && state.hour < 24 && state.minute < 60, state.hour * 60 + state.minute);
      writeSst(out, row, 9, state.state <= 6 ? kStateStrings[state.state] : 0);
      writeIntegerCell(out, row, 10, xf::kSettingNumber, i + 1);
      const cd::settings::Bell bell = cd::settings::bell(s, i);
      writeTime(out, row, 11, bell.hour < 24 && bell.minute < 60, bell.hour * 60 + bell.minute);
      std::uint32_t length = 0;
      // Scans the whole table for the bell's duration; 10 seconds gives string 38.
      for (const BellLength& l : kBellLengths)
        if (l.seconds == bell.seconds) length = l.sst;
      writeSst(out, row, 12, length);
      writeSst(out, row, 13, bell.output <= 2 ? kOutputStrings[bell.output] : 0);
      // Bit d of the weekday mask marks column 14 + d. A mask of 0x05 marks columns 14 and 16.
      for (std::uint16_t day = 0; day < 7; ++day)
        writeSst(out, row, static_cast<std::uint16_t>(14 + day), (bell.weekdays >> day & 1) != 0 ? kWeekdayMark : 0);
    }
    if (session_.failed()) return;
    appendBlock(out, blocks->blocks[2]);
    appendBlock(out, blocks->suffix());
  }

 private:
  Session& session_;
};

}  // namespace

// Unlike the log reports, this one needs no period check and no log pass, since it reads only the
// clock's settings.
int downloadAttendSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  AttendSettingWriter writer(session);
  return reports::download(session, fs, Operation::kAttendSettingDownload, writer, dates);
}

}  // namespace engine
