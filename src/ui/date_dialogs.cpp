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
#include "ui/theme.h"

namespace ui {

namespace {

constexpr std::uint32_t kInvalidDate = 113;
constexpr std::uint32_t kFromAfterTo = 114;
constexpr std::uint32_t kPeriodTooLong = 115;
constexpr std::int32_t kMaxPeriodDays = 31;

const QDate kDayZero{2000, 1, 1};

QDateEdit* datePicker(QWidget* parent, const char* name, QDate date) {
  auto* edit = new QDateEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
  // Clocks count days from 2000-01-01; nothing earlier can be stored.
  edit->setMinimumDate(kDayZero);
  edit->setDate(date);
  edit->setMinimumWidth(160);
  return edit;
}

// What was chosen last in this run; only OK changes it.
struct Choices {
  std::optional<QDate> startDay;
  std::optional<std::pair<QDate, QDate>> statistics;
  std::optional<std::pair<QDate, QDate>> exportRange;
};
Choices& choices() {
  static Choices remembered;
  return remembered;
}
std::optional<std::pair<QDate, QDate>>& rangeChoice(RangePurpose purpose) {
  return purpose == RangePurpose::kExport ? choices().exportRange : choices().statistics;
}

// A picker whose text does not (yet) form a date holds no valid date.
bool valid(const QDateEdit* edit) { return edit->hasAcceptableInput() && edit->date().isValid(); }

}  // namespace

std::int32_t dayNumber(const QDate& date) { return static_cast<std::int32_t>(kDayZero.daysTo(date)); }

void forgetDateChoices() { choices() = Choices(); }

StartDateDialog::StartDateDialog(QWidget* parent, QDate today)
    : ThemedDialog(parent, tr2(u"Shift Settings", u"排班设置"), 191) {
  setObjectName(QStringLiteral("StartDateDialog"));
  addLabel(tr2(u"Please enter start date.", u"请输入开始日期。"));
  auto* layout = new QFormLayout;
  from_ = datePicker(this, "fromDate", choices().startDay.value_or(today));
  layout->addRow(tr2(u"&From", u"从(&F)"), from_);
  body()->addLayout(layout);
  addButtons(true, true);
}

void StartDateDialog::onOk() {
  if (!valid(from_)) {
    tell(text(kInvalidDate), jobs::mb::kIconWarning, from_);
    return;
  }
  day_ = dayNumber(from_->date());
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
  fromEdit_ = datePicker(this, "fromDate", last ? last->first : QDate(today.year(), today.month(), 1));
  toEdit_ = datePicker(this, "toDate", last ? last->second : today);
  layout->addRow(tr2(u"&From", u"从(&F)"), fromEdit_);
  layout->addRow(tr2(u"&To", u"到(&T)"), toEdit_);
  body()->addLayout(layout);
  addButtons(true, true);
}

void DateRangeDialog::onOk() {
  for (QDateEdit* edit : {fromEdit_, toEdit_}) {
    if (!valid(edit)) {
      tell(text(kInvalidDate), jobs::mb::kIconWarning, edit);
      return;
    }
  }
  const std::int32_t f = dayNumber(fromEdit_->date());
  const std::int32_t t = dayNumber(toEdit_->date());
  if (t < f) {
    tell(text(kFromAfterTo), jobs::mb::kIconWarning, fromEdit_);
    return;
  }
  if (purpose_ == RangePurpose::kStatistics && t - f + 1 > kMaxPeriodDays) {
    tell(text(kPeriodTooLong), jobs::mb::kIconWarning, fromEdit_);
    return;
  }
  from_ = f;
  to_ = t;
  rangeChoice(purpose_) = std::make_pair(fromEdit_->date(), toEdit_->date());
  accept();
}

}  // namespace ui
