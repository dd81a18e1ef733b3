// SPDX-License-Identifier: GPL-3.0-or-later
// The attendance-settings upload: reads the shifts, state switches and bells
// of the edited attendance-settings workbook and, when every cell is valid,
// writes them into the bound settings image.
//
// Sheet rows 5 to 28 hold shift i = row - 5:
//   B..G  check-in / check-out of segments 1, 2 and 3      (times)
//   I, J  state-switch time and state text
//   L..U  bell time, length, output mode, Sunday..Saturday (√ or blank)
// Everything is checked before anything is written.
#include <array>
#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/host/engine_host.h"
#include "engine/readers/upload_sheet.h"
#include "engine/report_operations.h"

namespace engine {

namespace cd = clockdata;

namespace {

using readers::StoredCell;

constexpr std::uint16_t kFirstRow = 5;
constexpr std::size_t kRows = cd::settings::kShiftCount;
constexpr std::uint16_t kColumns = 21;
// Cells that count for the progress: 6 shift times, the state switch's time
// and text, the bell's time, length, output and 7 weekdays, per row.
constexpr int kCountedCells = 433;

const char16_t* const kStates[] = {u"上午上班", u"上午下班", u"下午上班", u"下午下班", u"加班签到", u"加班签退"};
struct BellLength {
  const char16_t* text;
  std::uint8_t seconds;
};
const BellLength kLengths[] = {{u"3秒", 3},   {u"5秒", 5},   {u"10秒", 10}, {u"15秒", 15},
                               {u"20秒", 20}, {u"30秒", 30}, {u"45秒", 45}, {u"1分", 60}};
const char16_t* const kOutputs[] = {u"内部", u"外部", u"内/外"};

bool countedColumn(std::uint16_t column) {
  return (column >= 1 && column <= 6) || column == 8 || column == 9 || (column >= 11 && column <= 20);
}

bool timeColumn(std::uint16_t column) { return (column >= 1 && column <= 6) || column == 8 || column == 11; }

class AttendSettingBody : public OperationBody {
 public:
  explicit AttendSettingBody(Session& session) : session_(session) {}
  void run(EmbeddedFileSystem& fs) override {
    std::uint8_t* settings = session_.clock().views().settings;
    if (settings == nullptr) {
      session_.setError(kErrCannotOpen);
      return;
    }
    readers::UploadSheet sheet;
    readers::readUploadSheet(session_, fs, Operation::kAttendSettingUpload, sheet);
    if (session_.failed()) return;
    collect(sheet);
    if (session_.failed()) return;
    std::array<std::uint8_t, cd::kSettingsSize> image;
    std::copy(settings, settings + cd::kSettingsSize, image.begin());
    if (session_.checkCanceled()) return;
    applyShifts(image.data());
    if (session_.checkCanceled()) return;
    applyStateSwitches(image.data());
    if (session_.checkCanceled()) return;
    applyBells(image.data());
    if (session_.failed()) return;
    // Only a sheet without a single fault reaches the clock data.
    std::copy(image.begin(), image.end(), settings);
    session_.clock().buildShiftBoundaries();
  }

 private:
  const StoredCell& at(std::size_t shift, std::uint16_t column) const { return grid_[shift][column]; }
  static std::uint32_t location(std::size_t shift, std::uint16_t column) {
    return readers::cellLocation(static_cast<std::uint32_t>(kFirstRow + shift), column);
  }

  // Keeps the cells of the 24 rows and checks the time cells as they come.
  void collect(const readers::UploadSheet& sheet) {
    int seen = 0;
    for (const StoredCell& c : sheet.cells()) {
      if (c.row < kFirstRow || c.row >= kFirstRow + kRows || c.column >= kColumns) continue;
      const std::size_t shift = c.row - kFirstRow;
      grid_[shift][c.column] = c;
      if (!countedColumn(c.column)) continue;
      if (!session_.reportProgress((seen + 1) * 100 / kCountedCells)) return;
      ++seen;
      if (timeColumn(c.column) && !readers::isBlank(c) && readers::cellTime(c) < 0) {
        session_.failUpload(kErrBadCell, UploadProblem::kTime, location(shift, c.column));
        return;
      }
    }
  }

  // -1 for a blank cell.
  int time(std::size_t shift, std::uint16_t column) const {
    const StoredCell& c = at(shift, column);
    return readers::isBlank(c) ? -1 : readers::cellTime(c);
  }

  void applyShifts(std::uint8_t* image) {
    for (std::size_t i = 0; i < kRows; ++i) {
      std::uint32_t words[3];
      for (std::size_t s = 0; s < cd::settings::kSegmentsPerShift; ++s) {
        const auto in = static_cast<std::uint16_t>(1 + 2 * s);
        words[s] = cd::segment::encode(time(i, in), time(i, static_cast<std::uint16_t>(in + 1)));
      }
      if (!readers::validShift(words)) {
        session_.failUpload(kErrBadShift, UploadProblem::kShift, static_cast<std::uint32_t>(i + 1));
        return;
      }
      for (std::size_t s = 0; s < cd::settings::kSegmentsPerShift; ++s) cd::settings::setSegmentWord(image, i, s, words[s]);
    }
  }

  void applyStateSwitches(std::uint8_t* image) {
    for (std::size_t i = 0; i < kRows; ++i) {
      cd::settings::StateSwitch entry{false, 0, 0, 0};
      const int minutes = time(i, 8);
      if (minutes >= 0) {
        entry.present = true;
        entry.hour = static_cast<std::uint8_t>(minutes / 60);
        entry.minute = static_cast<std::uint8_t>(minutes % 60);
      }
      const StoredCell& state = at(i, 9);
      if (state.kind == CellValue::kText) {
        const std::u16string text = readers::withoutBlanks(state.text).substr(0, 59);
        for (std::size_t k = 0; k < 6; ++k)
          if (text == kStates[k]) entry.state = static_cast<std::uint8_t>(k + 1);
      }
      cd::putU32(image + cd::settings::kStateSwitches + 4 * i, cd::settings::encodeStateSwitch(entry));
    }
  }

  void applyBells(std::uint8_t* image) {
    for (std::size_t i = 0; i < kRows && !session_.failed(); ++i) {
      cd::settings::Bell bell = cd::settings::bell(image, i);
      const int minutes = time(i, 11);
      if (minutes >= 0) {
        bell.hour = static_cast<std::uint8_t>(minutes / 60);
        bell.minute = static_cast<std::uint8_t>(minutes % 60);
      } else if (bell.hour < 24 && bell.minute < 60) {
        // A cleared time: the bell stops ringing (an hour no day has).
        bell.hour = 0xFF;
        bell.minute = 0xFF;
      }
      // A blank length or output keeps what the clock holds: the workbook
      // shows lengths outside the list as blank.
      const StoredCell& length = at(i, 12);
      if (!readers::isBlank(length)) {
        const int k = lookup(length, kLengths);
        if (k < 0) return session_.failUpload(kErrBadCell, UploadProblem::kBellLength, location(i, 12));
        bell.seconds = kLengths[k].seconds;
      }
      const StoredCell& output = at(i, 13);
      if (!readers::isBlank(output)) {
        int k = -1;
        if (output.kind == CellValue::kText) {
          const std::u16string text = readers::withoutBlanks(output.text);
          for (int j = 0; j < 3; ++j)
            if (text == kOutputs[j]) k = j;
        }
        if (k < 0) return session_.failUpload(kErrBadCell, UploadProblem::kOutputMode, location(i, 13));
        bell.output = static_cast<std::uint8_t>(k);
      }
      std::uint8_t weekdays = 0;
      for (std::uint16_t day = 0; day < 7; ++day) {
        const StoredCell& c = at(i, static_cast<std::uint16_t>(14 + day));
        if (readers::isBlank(c)) continue;
        if (c.kind != CellValue::kText || c.text.find(u'√') == std::u16string::npos)
          return session_.failUpload(kErrBadCell, UploadProblem::kWeekday, location(i, static_cast<std::uint16_t>(14 + day)));
        weekdays = static_cast<std::uint8_t>(weekdays | (1u << day));
      }
      bell.weekdays = weekdays;
      cd::settings::setBell(image, i, bell);
    }
  }

  template <std::size_t N>
  static int lookup(const StoredCell& c, const BellLength (&table)[N]) {
    if (c.kind != CellValue::kText) return -1;
    const std::u16string text = readers::withoutBlanks(c.text);
    for (std::size_t k = 0; k < N; ++k)
      if (text == table[k].text) return static_cast<int>(k);
    return -1;
  }

  Session& session_;
  StoredCell grid_[kRows][kColumns];
};

}  // namespace

int uploadAttendSetting(Session& session, EmbeddedFileSystem& fs, const RunDates& dates) {
  session.clearUploadFailure();
  AttendSettingBody body(session);
  return session.runOperation(fs, operationInfo(Operation::kAttendSettingUpload), body, dates);
}

}  // namespace engine
