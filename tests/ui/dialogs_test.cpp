// SPDX-License-Identifier: GPL-3.0-or-later
// The date, password, lock and organization dialogs: their checks in order,
// with the texts, icons and focus each refusal gives.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "base/texts.h"
#include "config/organization.h"
#include "config/password.h"
#include "config/text_forms.h"
#include "ui/date_dialogs.h"
#include "ui/lock_pane.h"
#include "ui/organization_dialogs.h"
#include "ui/password_dialogs.h"
#include "ui/message_box.h"
#include "ui/placement.h"
#include "ui/theme.h"
#include "support/period_cases.h"
#include "ui_support.h"

namespace {

using ui_testing::BoxAnswerer;
using ui_testing::find;

// Shorthand for the numbered UI texts that the refusals are compared with.
QString text(std::uint32_t id) { return ui::text(id); }

TEST(DateDialogs, DayNumbersCountFromTheFirstOf2000) {
  EXPECT_EQ(ui::dayNumber(QDate(2000, 1, 1)), 0);
  // Day numbers count from 2000-01-01 = 0: January's 31 days plus the leap February's 29 make
  // 2000-03-01 day 60.
  EXPECT_EQ(ui::dayNumber(QDate(2000, 3, 1)), 60);  // 2000 is a leap year
  // All 366 days of 2000 come before 2001-01-01.
  EXPECT_EQ(ui::dayNumber(QDate(2001, 1, 1)), 366);
}

TEST(DateDialogs, StartDateShowsTodayAndReturnsItsDayNumber) {
  // Clears stored choices, since a stored start day would replace the date passed in.
  ui::forgetDateChoices();  // an earlier test's choice would be offered
  ui::StartDateDialog dialog(nullptr, QDate(2000, 3, 1));
  dialog.show();
  EXPECT_EQ(find<QDateEdit>(&dialog, "fromDate")->date(), QDate(2000, 3, 1));
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Accepting 2000-03-01 gives its day number, 60.
  EXPECT_EQ(dialog.day(), 60);
}

TEST(DateDialogs, RangeChecksInOrder) {
  struct Case {
    QDate from, to;
    // Any other value is the id of the text in the refusal box.
    std::uint32_t refusal;  // 0: accepted
  };
  // Days are counted with both ends included: 2024-01-01 to 2024-02-01 is 32 days and refused with
  // text 115, a backwards range gets text 114, and 2024-02-01 to 2024-03-02 is 29 + 2 = 31 days
  // and passes.
  const Case cases[] = {
      {QDate(2024, 1, 1), QDate(2024, 1, 31), 0},    // 31 days
      {QDate(2024, 1, 1), QDate(2024, 2, 1), 115},   // 32 days
      {QDate(2024, 2, 10), QDate(2024, 2, 10), 0},   // one day
      {QDate(2024, 2, 10), QDate(2024, 2, 9), 114},  // backwards
      {QDate(2000, 1, 1), QDate(2000, 1, 31), 0},
      {QDate(2024, 2, 1), QDate(2024, 3, 2), 0},     // leap February + 2 = 31
      {QDate(2024, 2, 1), QDate(2024, 3, 3), 115},
  };
  for (const Case& c : cases) {
    // Names the case's two dates in any failure message.
    SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + " " + c.to.toString(Qt::ISODate).toStdString());
    // A new dialog for each case, so one case's refusal cannot affect the next.
    ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17));
    dialog.show();
    auto* from = find<QDateEdit>(&dialog, "fromDate");
    auto* to = find<QDateEdit>(&dialog, "toDate");
    from->setDate(c.from);
    to->setDate(c.to);
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    if (c.refusal == 0) {
      EXPECT_TRUE(boxes.seen().empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      // An accepted range gives a period whose first day and last day are the day numbers of the
      // two dates.
      EXPECT_EQ(dialog.period().firstDay, ui::dayNumber(c.from));
      EXPECT_EQ(dialog.period().lastDay(), ui::dayNumber(c.to));
    } else {
      ASSERT_EQ(boxes.seen().size(), 1u);
      EXPECT_EQ(boxes.seen()[0].text, text(c.refusal));
      // Each refusal is a warning box; the dialog stays open and the focus goes back to the from
      // field, even when the to date is the one at fault.
      EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(dialog.focusWidget(), from);
    }
  }
}

// The command line checks --from and --to by the same table
// (tests/cli/period_option_test.cpp).
TEST(DateDialogs, RefuseThePeriodsTheCommandLineRefuses) {
  // Runs the same table of periods as the command line's check, so both accept and refuse the same
  // ranges; stored choices are cleared each time so every dialog starts from its default.
  for (const auto& c : testing_support::kPeriodCases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    ui::forgetDateChoices();
    ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17));
    dialog.show();
    find<QDateEdit>(&dialog, "fromDate")->setDate(QDate::fromString(QLatin1String(c.from), Qt::ISODate));
    find<QDateEdit>(&dialog, "toDate")->setDate(QDate::fromString(QLatin1String(c.to), Qt::ISODate));
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    if (c.text == 0) {
      EXPECT_TRUE(boxes.seen().empty());
      // An accepted case must give the period the table names: its first day and its number of
      // days.
      EXPECT_EQ(dialog.period(), (base::Period{c.firstDay, c.days}));
    } else {
      ASSERT_EQ(boxes.seen().size(), 1u);
      EXPECT_EQ(boxes.seen()[0].text, text(c.text));
    }
  }
  // The shift workbook's first day too.
  for (const auto& [day, accepted] : {std::pair{QDate(1999, 12, 31), false}, {QDate(2100, 1, 1), false},
                                      {QDate(2099, 12, 31), true}}) {
    ui::forgetDateChoices();  // the dialog would offer the last date chosen
    ui::StartDateDialog dialog(nullptr, day);
    dialog.show();
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    // An empty box list means the date was accepted, so it is compared directly with accepted.
    ASSERT_EQ(boxes.seen().empty(), accepted) << day.toString(Qt::ISODate).toStdString();
    if (!accepted) {
      EXPECT_EQ(boxes.seen()[0].text, text(113));
    }
  }
}

// The export purpose has its own title and no 31-day limit.
TEST(DateDialogs, AnExportTakesAnyNumberOfDays) {
  ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17), ui::RangePurpose::kExport);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Export punches"));
  dialog.show();
  find<QDateEdit>(&dialog, "fromDate")->setDate(QDate(2024, 1, 1));
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  EXPECT_TRUE(boxes.seen().empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Only the from date is changed, so the range is 2024-01-01 to today, 2024-05-17: 31 + 29 + 31 +
  // 30 + 17 = 138 days.
  EXPECT_EQ(dialog.period().days, 138u);
}

TEST(DateDialogs, RangeStartsOnTheFirstOfTheMonth) {
  ui::forgetDateChoices();  // an earlier test's choice would be offered
  ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17));
  // With nothing stored, the range opens on the first of today's month and ends today.
  EXPECT_EQ(find<QDateEdit>(&dialog, "fromDate")->date(), QDate(2024, 5, 1));
  EXPECT_EQ(find<QDateEdit>(&dialog, "toDate")->date(), QDate(2024, 5, 17));
}

TEST(DateDialogs, UnfinishedDateTextIsRefused) {
  ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17));
  dialog.show();
  auto* to = find<QDateEdit>(&dialog, "toDate");
  to->setFocus();
  to->setSelectedSection(QDateTimeEdit::DaySection);
  // Removing the day leaves text that is not a full date, and OK refuses it with text 113 and
  // focuses the to field.
  QTest::keyClick(to, Qt::Key_Backspace);  // the day is gone: no date
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen()[0].text, text(113));
  EXPECT_EQ(dialog.focusWidget(), to);
}

TEST(PasswordDialogs, SetCommunicationPasswordTable) {
  struct Case {
    const char* first;
    const char* second;
    std::uint32_t refusal;
    std::uint32_t number;
  };
  // The two entries are compared as text before any number check, so "12x" against "12y" gets text
  // 167 and "42" against "042" does too; a nine-digit number gets 168; an empty entry gives 0; and
  // surrounding blanks are dropped, so " 42\t" gives 42.
  const Case cases[] = {
      {"12345678", "12345678", 0, 12345678},
      {"123456789", "123456789", 168, 0},
      {"12x", "12y", 167, 0},  // mismatch before any syntax check
      {"", "", 0, 0},
      {" 42\t", " 42\t", 0, 42},
      {"42", "042", 167, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ui::SetPasswordDialog dialog(nullptr);
    dialog.show();
    auto* first = find<QLineEdit>(&dialog, "password");
    auto* second = find<QLineEdit>(&dialog, "confirmPassword");
    EXPECT_EQ(first->echoMode(), QLineEdit::Password);
    first->setText(QString::fromUtf8(c.first));
    second->setText(QString::fromUtf8(c.second));
    // Focus starts on the second field, so a refusal is seen to move it to the first.
    second->setFocus();
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    if (c.refusal == 0) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.password(), c.number);
    } else {
      ASSERT_EQ(boxes.seen().size(), 1u);
      EXPECT_EQ(boxes.seen()[0].text, text(c.refusal));
      // These refusals use an information icon, and the password field gets the focus again.
      EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
      EXPECT_EQ(dialog.focusWidget(), first);
    }
  }
}

TEST(PasswordDialogs, ChangeManagerPasswordChecksInOrder) {
  const std::u16string stored = config::hashManagerPassword(u"Secret");
  struct Case {
    const char* current;
    const char* next;
    const char* confirm;
    std::uint32_t refusal;
    const char* focus;
  };
  // The current password is checked first: "wrong" with mismatched new entries still gets 170 and
  // the current field's focus, and a mismatch is reported only once the current password matches;
  // an empty new password is accepted.
  const Case cases[] = {
      {"secret", "a", "a", 170, "currentPassword"},  // case matters
      {"Secret", "a", "b", 167, "newPassword"},
      {"wrong", "a", "b", 170, "currentPassword"},  // the current password first
      {"Secret", "", "", 0, nullptr},               // empty: no lock
      {"Secret", "Neu 1", "Neu 1", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    ui::ChangePasswordDialog dialog(nullptr, stored);
    dialog.show();
    find<QLineEdit>(&dialog, "currentPassword")->setText(QString::fromUtf8(c.current));
    find<QLineEdit>(&dialog, "newPassword")->setText(QString::fromUtf8(c.next));
    find<QLineEdit>(&dialog, "confirmPassword")->setText(QString::fromUtf8(c.confirm));
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    if (c.refusal == 0) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.newPassword(), QString::fromUtf8(c.next).toStdU16String());
    } else {
      ASSERT_EQ(boxes.seen().size(), 1u);
      EXPECT_EQ(boxes.seen()[0].text, text(c.refusal));
      // A wrong current password gets a warning icon; a mismatch gets an information icon.
      EXPECT_EQ(boxes.seen()[0].icon, c.refusal == 170 ? QMessageBox::Warning : QMessageBox::Information);
      EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QLatin1String(c.focus)));
    }
  }
}

TEST(PasswordDialogs, NoStoredPasswordAcceptsAnEmptyCurrentEntry) {
  // With no stored password, the current field is left blank and OK still accepts.
  ui::ChangePasswordDialog dialog(nullptr, u"");
  dialog.show();
  find<QLineEdit>(&dialog, "newPassword")->setText("n");
  find<QLineEdit>(&dialog, "confirmPassword")->setText("n");
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(PasswordDialogs, CommunicationPasswordPrompt) {
  ui::PasswordDialog dialog(nullptr, u"Front door");
  dialog.show();
  EXPECT_EQ(find<QLabel>(&dialog, "promptText")->text(),
            QStringLiteral("Please enter communication password for \"Front door\"."));
  auto* edit = find<QLineEdit>(&dialog, "password");
  edit->setText("1a");
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  // "1a" is not a number and is refused with text 168; the entry keeps the focus.
  ASSERT_EQ(boxes.texts(), QStringList{text(168)});
  EXPECT_EQ(dialog.focusWidget(), edit);
  // Leading zeros are allowed: "00000042" gives 42.
  edit->setText("00000042");
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.password(), 42u);
}

TEST(LockPane, RefusesWrongPasswordsAndUnlocksWithTheRightOne) {
  ui::LockPane pane;
  pane.setPassword(config::hashManagerPassword(u"Secret"));
  int unlocked = 0;
  pane.setOnUnlocked([&] { ++unlocked; });
  pane.resize(800, 500);
  pane.show();
  auto* edit = find<QLineEdit>(&pane, "password");
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // Upper case differs from the stored "Secret", and Return submits the same way the OK button
  // does.
  edit->setText("SECRET");
  {
    BoxAnswerer boxes({jobs::mb::kIdOk});
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(boxes.texts(), QStringList{text(170)});
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
  }
  EXPECT_EQ(unlocked, 0);
  // A refused entry is emptied and keeps the focus for a new try.
  EXPECT_TRUE(edit->text().isEmpty());  // masked: emptied for a new try
  EXPECT_EQ(pane.focusWidget(), edit);

  // Escape does not close or unlock the pane.
  QTest::keyClick(edit, Qt::Key_Escape);  // swallowed
  EXPECT_TRUE(pane.isVisible());
  EXPECT_EQ(unlocked, 0);

  edit->setText("Secret");
  find<QPushButton>(&pane, "okButton")->click();
  EXPECT_EQ(unlocked, 1);
  // A successful unlock empties the entry as well.
  EXPECT_TRUE(edit->text().isEmpty());
}

// With no password set, submitting the empty entry unlocks.
TEST(LockPane, WithoutPasswordAnEmptyEntryUnlocks) {
  ui::LockPane pane;
  int unlocked = 0;
  pane.setOnUnlocked([&] { ++unlocked; });
  pane.show();
  pane.submit();
  EXPECT_EQ(unlocked, 1);
}

// Two groups whose ids are 7 and 3, and one clock whose unique id is 0x0123456789ABCDEF; the
// dialog tests compare against this fixed setup.
config::Configuration organization() {
  config::Configuration cfg;
  cfg.groups = {{u"Sales", u"", 7}, {u"Admin", u"Head office", 3}};
  cfg.devices = {{u"Door", 0x0123456789ABCDEFull, 7, 3, 0}};
  return cfg;
}

// The clock dialog checks the device id first (only 1 to 255, so 0 and 256 are refused even with
// an empty name), then the name (text 122), then the unique id's form, then whether that id is
// already present, and each refusal focuses its own field.
TEST(ClockDialog, ChecksInOrderWithTheirFocus) {
  struct Case {
    const char* name;
    const char* uniqueId;
    const char* deviceId;
    QString message;
    const char* focus;
  };
  const Case cases[] = {
      {"", "zz", "0", QStringLiteral("Please enter an integer between 1 and 255."), "deviceId"},
      {"", "zz", "256", QStringLiteral("Please enter an integer between 1 and 255."), "deviceId"},
      {"", "zz", "1", text(122), "name"},
      {"Gate", "0123456789ABCDEF", "1", QStringLiteral("'0123456789ABCDEF' is not a valid unique device ID."),
       "uniqueId"},
      {"Gate", "01234567-89abcdef", "1", QStringLiteral("Unique device ID '01234567-89abcdef' is already present."),
       "uniqueId"},
      {"Gate", "01234567-89ABCDEE", "255", QString(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.uniqueId);
    // next starts equal to cfg and is reset inside the callback, so after OK it holds only the
    // last attempt's result.
    config::Configuration cfg = organization();
    config::Configuration next = cfg;
    config::ClockRecord clock;
    clock.group = 3;
    // The new clock's device id starts at the value defaultDeviceId gives for this setup.
    clock.device_id = config::defaultDeviceId(cfg);
    // Building with title text 138 and true for a new clock: the callback adds the clock to next
    // and returns the result of addClock, which the dialog turns into a refusal box or accepts.
    ui::ClockDialog dialog(nullptr, 138, cfg, clock, true, [&](const config::ClockInput& input) {
      next = cfg;
      return config::addClock(next, input);
    });
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), text(138));
    // The clock's group 3 is shown by its name, Admin.
    EXPECT_EQ(find<QComboBox>(&dialog, "group")->currentText(), QStringLiteral("Admin"));
    find<QLineEdit>(&dialog, "name")->setText(QString::fromUtf8(c.name));
    find<QLineEdit>(&dialog, "uniqueId")->setText(QString::fromUtf8(c.uniqueId));
    find<QLineEdit>(&dialog, "deviceId")->setText(QString::fromUtf8(c.deviceId));
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    if (c.focus == nullptr) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      ASSERT_EQ(next.devices.size(), 2u);
      EXPECT_EQ(next.devices[1].group, 3);
      // The accepted clock is added after Door with group 3 and the highest device id, 255.
      EXPECT_EQ(next.devices[1].device_id, 255);
    } else {
      ASSERT_EQ(boxes.texts(), QStringList{c.message});
      EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Warning);
      EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QLatin1String(c.focus)));
    }
  }
}

TEST(ClockDialog, GroupListAndHiddenPassword) {
  config::Configuration cfg = organization();
  config::ClockRecord clock = cfg.devices[0];
  clock.password = 1234;
  clock.group = 99;  // unknown: "(No Group)"
  // Building with false, for an existing clock: the unique id cannot be edited, and the callback
  // never refuses.
  ui::ClockDialog dialog(nullptr, 139, cfg, clock, false, [](const config::ClockInput&) {
    return std::optional<config::Refusal>();
  });
  auto* group = find<QComboBox>(&dialog, "group");
  ASSERT_EQ(group->count(), 3);
  // An unknown group 99 selects the first item, text 142; the groups then follow sorted by name,
  // Admin before Sales, although Sales comes first in the configuration.
  EXPECT_EQ(group->itemText(0), text(142));
  EXPECT_EQ(group->itemText(1), QStringLiteral("Admin"));
  EXPECT_EQ(group->itemText(2), QStringLiteral("Sales"));
  EXPECT_EQ(group->currentIndex(), 0);
  EXPECT_FALSE(find<QLineEdit>(&dialog, "uniqueId")->isEnabled());
  // The 64-bit unique id is shown as two hex halves of eight digits joined by a hyphen.
  EXPECT_EQ(find<QLineEdit>(&dialog, "uniqueId")->text(), QStringLiteral("01234567-89ABCDEF"));
  auto* password = find<QLineEdit>(&dialog, "password");
  // A set communication password is shown as eight stars in a read-only field.
  EXPECT_EQ(password->text(), QStringLiteral("********"));
  EXPECT_TRUE(password->isReadOnly());

  // "..." sets a new number: here none, and the field empties.
  QTimer::singleShot(0, [&] {
    auto* set = dynamic_cast<ui::SetPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(set, nullptr);
    ui_testing::clickOk(set);
  });
  // The button opens the set-password dialog modally, where the timer accepts it with both fields
  // empty, so the password becomes 0 and the field is emptied.
  find<QPushButton>(&dialog, "setPassword")->click();
  EXPECT_EQ(dialog.password(), 0u);
  EXPECT_TRUE(password->text().isEmpty());
}

// The timer fills in the group dialog that addGroup opens modally: a blank name is refused first,
// then a padded name and a description are accepted.
TEST(GroupDialog, BlankNameIsRefusedAndTheOperationAddsTheGroup) {
  config::Configuration cfg = organization();
  BoxAnswerer boxes({jobs::mb::kIdOk});
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<ui::GroupDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), text(127));
    auto* name = find<QLineEdit>(dialog, "name");
    name->setText("   ");
    ui_testing::clickOk(dialog);
    EXPECT_EQ(dialog->focusWidget(), name);
    name->setText("  Night shift ");
    find<QLineEdit>(dialog, "description")->setText("Gate 2");
    ui_testing::clickOk(dialog);
  });
  // addGroup takes the new group's id from this callback, here 42, and returns it.
  const auto id = ui::addGroup(nullptr, cfg, [] { return 42; });
  ASSERT_EQ(id, 42);
  // The one refusal, for the blank name, is text 129 with an information icon and the
  // application's title as its caption.
  ASSERT_EQ(boxes.texts(), QStringList{text(129)});
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.seen()[0].caption, ui::appTitle());
  ASSERT_EQ(cfg.groups.size(), 3u);
  // The name is stored with its surrounding blanks removed.
  EXPECT_EQ(cfg.groups[2].name, u"Night shift");
  EXPECT_EQ(cfg.groups[2].desc, u"Gate 2");
}

TEST(GroupDialog, CancelLeavesTheConfigurationAlone) {
  config::Configuration cfg = organization();
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<ui::GroupDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    find<QLineEdit>(dialog, "name")->setText("Renamed");
    find<QPushButton>(dialog, "cancelButton")->click();
  });
  // Cancel makes editGroup return false and leaves cfg equal to a fresh copy of the setup.
  EXPECT_FALSE(ui::editGroup(nullptr, cfg, 7));
  EXPECT_EQ(cfg, organization());
}

}  // namespace

namespace {

// The same windows in Simplified Chinese: the numbered texts from the
// table's Chinese column, and the boxes' buttons in Chinese.
TEST(Languages, ChineseWindowsUseTheChineseTexts) {
  // The language applies to the whole process; the test sets English back at its end.
  base::setUiLanguage(base::kLangChineseSimplified);
  ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17));
  dialog.show();
  // From 2024-01-01 to today is more than 31 days, so OK gives refusal 115, here from the Chinese
  // column.
  find<QDateEdit>(&dialog, "fromDate")->setDate(QDate(2024, 1, 1));
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(boxes.texts(), QStringList{QString::fromStdU16String(base::loadText(115, base::kLangChineseSimplified))});
  EXPECT_EQ(boxes.seen()[0].caption, QString::fromStdU16String(base::loadText(57344, base::kLangChineseSimplified)));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("统计"));
  // Button texts keep an accelerator mark in Chinese too.
  EXPECT_EQ(ui::buttonText(jobs::mb::kIdYes), QStringLiteral("是(&Y)"));
  base::setUiLanguage(base::kLangEnglish);
}

}  // namespace

namespace {

// A box closed without a button gives its most cautious answer; a button
// gives its Windows code.
TEST(MessageBox, AnswersWithWindowsCodes) {
  struct Case {
    unsigned flags;
    // The value BoxAnswerer gives the box; 0 closes it without any button.
    int answer;  // 0: closed without a button
    int expected;
  };
  // Closed without a button, a box answers Cancel when it has one, No for Yes/No and Abort for
  // Abort/Retry/Ignore; a clicked button answers with its own code.
  const Case cases[] = {
      {jobs::mb::kOk, 0, jobs::mb::kIdOk},
      {jobs::mb::kOkCancel, 0, jobs::mb::kIdCancel},
      {jobs::mb::kAbortRetryIgnore, 0, jobs::mb::kIdAbort},
      {jobs::mb::kYesNo, 0, jobs::mb::kIdNo},
      {jobs::mb::kYesNoCancel, 0, jobs::mb::kIdCancel},
      {jobs::mb::kAbortRetryIgnore, jobs::mb::kIdIgnore, jobs::mb::kIdIgnore},
      {jobs::mb::kRetryCancel, jobs::mb::kIdRetry, jobs::mb::kIdRetry},
      {jobs::mb::kYesNo, jobs::mb::kIdYes, jobs::mb::kIdYes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    BoxAnswerer boxes({c.answer});
    EXPECT_EQ(ui::messageBox(nullptr, QStringLiteral("?"), c.flags), c.expected);
  }
}

TEST(MessageBox, SecondButtonCanBeTheDefault) {
  int defaultCode = 0;
  // Fires after 50 ms, inside the box's modal loop, and records whether the button named "button7"
  // is both default and focused before clicking it.
  QTimer::singleShot(50, [&] {
    auto* box = dynamic_cast<ui::MessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    auto* no = box->findChild<QPushButton*>(QStringLiteral("button7"));
    defaultCode = no->isDefault() && no->hasFocus() ? 7 : -1;
    no->click();
  });
  // With the second-button default flag, the second button of a Yes/No box starts as the default
  // and has the focus.
  EXPECT_EQ(ui::messageBox(nullptr, QStringLiteral("?"), jobs::mb::kYesNo | jobs::mb::kDefButton2), jobs::mb::kIdNo);
  EXPECT_EQ(defaultCode, 7);
}

}  // namespace

namespace {

// A box with a list longer than the screen keeps its buttons on the screen:
// the first line as the summary, the list in a scrollable area. A short
// message shows whole, without that area.
TEST(MessageBox, LongListsScrollAndTheButtonsStayOnTheScreen) {
  // A summary line followed by 120 long lines, far taller than the screen.
  QStringList lines{QStringLiteral("Write EnrollInfo.xls to 2 clocks of Office: Front door, Gate?")};
  for (int i = 0; i < 120; ++i)
    lines << QStringLiteral("Employee %1 is not the same on every time clock: name 'Ann' on machine 1, 'Anne' on "
                            "machine 2, each clock keeps its own until the row is edited.")
                 .arg(i + 1);
  const QRect area = ui::availableAreaFor(nullptr);
  struct Case {
    QString text;
    bool scrolls;
  } cases[] = {{lines.join(QLatin1Char('\n')), true}, {lines.mid(0, 3).join(QLatin1Char('\n')), false}};
  for (const Case& c : cases) {
    ui::MessageBox box(nullptr, c.text, jobs::mb::kYesNo | jobs::mb::kIconQuestion | jobs::mb::kDefButton2);
    box.show();
    // The box is non-modal here, so the test waits until it shows before checking its size.
    ASSERT_TRUE(ui_testing::waitUntil([&] { return box.isVisible(); }));
    EXPECT_EQ(box.details() != nullptr, c.scrolls);
    // The whole frame fits the screen's free area, and its top-left corner lies inside that area.
    EXPECT_LE(box.frameGeometry().height(), area.height());
    EXPECT_TRUE(area.contains(box.frameGeometry().topLeft())) << box.frameGeometry().x() << "," << box.frameGeometry().y();
    for (const char* name : {"button6", "button7"}) {
      auto* button = box.findChild<QPushButton*>(QLatin1String(name));
      ASSERT_NE(button, nullptr);
      const QRect shown(button->mapTo(&box, QPoint()), button->size());
      // Both buttons lie fully inside the box, so they stay reachable however long the text is.
      EXPECT_TRUE(box.rect().contains(shown)) << name;
    }
    if (c.scrolls) {
      // Only the first line shows as the message; the details area holds the list up to its last
      // line.
      EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("messageText"))->text(), lines.front());
      EXPECT_TRUE(box.details()->toPlainText().endsWith(lines.back()));
      EXPECT_GT(box.details()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    }
    // text() returns the whole text as passed in, even when it is split for display.
    EXPECT_EQ(box.text(), c.text);
    box.reject();
    // Rejecting a Yes/No box answers No, the same as closing it without a button.
    EXPECT_EQ(box.answer(), jobs::mb::kIdNo);
  }
}

}  // namespace
