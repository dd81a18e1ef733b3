// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/date_dialogs.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <optional>
#include <utility>

#include "jobs/message_box.h"
#include "operations/period.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Builds a picker with a calendar popup that shows dates in the system locale's short format,
// under an object name so it can be found by that name.
QDateEdit* datePicker(QWidget* parent, const char* name, QDate date) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
  // Any date can be typed; OK checks it by the rules the command line
  // checks its dates by, with the same messages.
  edit->setDate(date);
  edit->setMinimumWidth(160);
  return edit;
}

// What was chosen last in this run; only OK changes it.
struct Choices {
  // Each dialog kind has its own slot, so a statistics range never presets the export dialog or
  // the reverse.
  std::optional<QDate> startDay;
  std::optional<std::pair<QDate, QDate>> statistics;
  std::optional<std::pair<QDate, QDate>> exportRange;
};
// A function-local static holds one Choices per process, made on first use and kept until
// forgetDateChoices.
Choices& choices() {
  static Choices remembered;
  return remembered;
}
// Any purpose other than kExport uses the statistics slot; the reference lets callers both read
// and assign it.
std::optional<std::pair<QDate, QDate>>& rangeChoice(RangePurpose purpose) {
  return purpose == RangePurpose::kExport ? choices().exportRange : choices().statistics;
}

// The picker's date; nothing while its text does not (yet) form a date.
std::optional<base::CalendarDate> dateIn(const QDateEdit* edit) {
  // Both checks are needed: while partial text is typed the input is not acceptable, and the
  // result then goes to the checks as nothing, which they report as an invalid date.
  if (!edit->hasAcceptableInput() || !edit->date().isValid()) return std::nullopt;
  const QDate d = edit->date();
  return base::CalendarDate{d.year(), d.month(), d.day()};
}

}  // namespace

std::int32_t dayNumber(const QDate& date) {
  return static_cast<std::int32_t>(base::dayNumber({date.year(), date.month(), date.day()}));
}

// After this the dialogs fall back to their defaults taken from today.
void forgetDateChoices() { choices() = Choices(); }

StartDateDialog::StartDateDialog(QWidget* parent, QDate today)
    : ThemedDialog(parent, tr2(u"Shift Settings", u"排班设置"), 191) {
  setObjectName(QStringLiteral("StartDateDialog"));
  addLabel(tr2(u"Please enter start date.", u"请输入开始日期。"));
  auto* layout = new QFormLayout;
  // Presets the last start day confirmed with OK, otherwise today.
  from_ = datePicker(this, "fromDate", choices().startDay.value_or(today));
  layout->addRow(tr2(u"&From", u"从(&F)"), from_);
  body()->addLayout(layout);
  addButtons(true, true);
}

void StartDateDialog::onOk() {
  // On a failed check the warning is shown with the picker passed along, and the dialog stays
  // open.
  const auto day = operations::checkStartDay(dateIn(from_));
  if (!day) {
    tell(text(operations::kInvalidDateText), jobs::mb::kIconWarning, from_);
    return;
  }
  day_ = *day;
  // Remembered only after the check passes, so a rejected date is never preset next time.
  choices().startDay = from_->date();
  accept();
}

DateRangeDialog::DateRangeDialog(QWidget* parent, QDate today, RangePurpose purpose)
    : ThemedDialog(parent,
                   purpose == RangePurpose::kExport ? tr2(u"Export punches", u"导出打卡记录") : tr2(u"Statistics", u"统计"),
                   228),
      purpose_(purpose) {
  setObjectName(QStringLiteral("DateRangeDialog"));
  addLabel(purpose == RangePurpose::kExport
               ? tr2(u"Please enter the days whose punches to export.", u"请输入要导出打卡记录的日期范围。")
               : tr2(u"Please enter date range for your statistics.", u"请输入统计的日期范围。"));
  auto* layout = new QFormLayout;
  const auto last = rangeChoice(purpose);
  // Without an earlier choice the range runs from the first of today's month to today; on the
  // 17th, that is the 1st to the 17th.
  fromEdit_ = datePicker(this, "fromDate", last ? last->first : QDate(today.year(), today.month(), 1));
  toEdit_ = datePicker(this, "toDate", last ? last->second : today);
  layout->addRow(tr2(u"&From", u"从(&F)"), fromEdit_);
  layout->addRow(tr2(u"&To", u"到(&T)"), toEdit_);
  body()->addLayout(layout);
  addButtons(true, true);
}

void DateRangeDialog::onOk() {
  // A statistics period has the clocks' day limit; an export has none.
  const std::uint32_t maxDays = purpose_ == RangePurpose::kStatistics ? operations::kMaxPeriodDays : 0;
  // The check tells which field failed; any field other than kTo makes the warning point at the
  // From picker.
  const operations::PeriodCheck check = operations::checkPeriod(dateIn(fromEdit_), dateIn(toEdit_), maxDays);
  if (check.error != 0) {
    tell(text(check.error), jobs::mb::kIconWarning, check.field == operations::PeriodField::kTo ? toEdit_ : fromEdit_);
    return;
  }
  period_ = check.period;
  // Stored in this purpose's slot only once the period is accepted.
  rangeChoice(purpose_) = std::make_pair(fromEdit_->date(), toEdit_->date());
  accept();
}

}  // namespace ui
