// SPDX-License-Identifier: GPL-3.0-or-later
// The two date dialogs of the report workflows. Dates leave them as day
// numbers (base/calendar.h), checked by the rules of operations/period.h.
#pragma once

#include <QDate>
#include <cstdint>

#include "base/calendar.h"
#include "ui/themed_dialog.h"

class QDateEdit;

namespace ui {

// The day number of a calendar date (2000-01-01 is 0, 2000-03-01 is 60).
std::int32_t dayNumber(const QDate& date);

// The dialogs offer what was last chosen in them during this run (the
// statistics period, the export period and the shift start day each
// apart), else their first values. Tests start from a clean slate.
void forgetDateChoices();

// "Shift Settings": the start date of a shift schedule, today at first.
// OK with no date the clocks can record shows text 113 (warning) and
// focuses the picker.
class StartDateDialog : public ThemedDialog {
 public:
  explicit StartDateDialog(QWidget* parent, QDate today = QDate::currentDate());
  std::int64_t day() const { return day_; }

 protected:
  void onOk() override;

 private:
  QDateEdit* from_;
  std::int64_t day_ = 0;
};

// "Statistics": the period of an attendance report, from the first of the
// current month to today at first. OK checks, in order: each date one the
// clocks can record (text 113, focus on that picker); To not before From
// (text 114, focus on From); at most 31 days counting both ends (text 115,
// focus on From). For an export of punches it is titled so and takes any
// number of days.
enum class RangePurpose { kStatistics, kExport };
class DateRangeDialog : public ThemedDialog {
 public:
  explicit DateRangeDialog(QWidget* parent, QDate today = QDate::currentDate(),
                           RangePurpose purpose = RangePurpose::kStatistics);
  base::Period period() const { return period_; }

 protected:
  void onOk() override;

 private:
  QDateEdit* fromEdit_;
  QDateEdit* toEdit_;
  RangePurpose purpose_;
  base::Period period_;
};

}  // namespace ui
