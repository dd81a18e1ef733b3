// SPDX-License-Identifier: GPL-3.0-or-later
// The two date dialogs of the report workflows. Dates leave them as day
// numbers: whole days from 2000-01-01 (day 0) to the chosen calendar date.
#pragma once

#include <QDate>
#include <cstdint>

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
// OK with no valid date shows text 113 (warning) and focuses the picker.
class StartDateDialog : public ThemedDialog {
 public:
  explicit StartDateDialog(QWidget* parent, QDate today = QDate::currentDate());
  std::int32_t day() const { return day_; }

 protected:
  void onOk() override;

 private:
  QDateEdit* from_;
  std::int32_t day_ = 0;
};

// "Statistics": the period of an attendance report, from the first of the
// current month to today at first. OK checks, in order: each date valid
// (text 113, focus on that picker); To not before From (text 114, focus on
// From); at most 31 days counting both ends (text 115, focus on From).
// For an export of punches it is titled so and takes any number of days.
enum class RangePurpose { kStatistics, kExport };
class DateRangeDialog : public ThemedDialog {
 public:
  explicit DateRangeDialog(QWidget* parent, QDate today = QDate::currentDate(),
                           RangePurpose purpose = RangePurpose::kStatistics);
  std::int32_t from() const { return from_; }
  std::int32_t to() const { return to_; }

 protected:
  void onOk() override;

 private:
  QDateEdit* fromEdit_;
  QDateEdit* toEdit_;
  RangePurpose purpose_;
  std::int32_t from_ = 0;
  std::int32_t to_ = 0;
};

}  // namespace ui
