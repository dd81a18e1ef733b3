// SPDX-License-Identifier: GPL-3.0-or-later
// What the date, password and settings dialogs remember and say: the last
// period and start day of this run, the emptied wrong password, the current
// password asked only when one is set, and the password's state in the
// settings.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/texts.h"
#include "config/password.h"
#include "config/store.h"
#include "config/support.h"
#include "ui/date_dialogs.h"
#include "ui/lock_pane.h"
#include "ui/password_dialogs.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace {

using ui_testing::BoxAnswerer;
using ui_testing::find;

// Date choices are remembered for the whole run, so each test clears them before and after;
// otherwise one test's period or start day would be offered to the next.
class DateChoices : public ::testing::Test {
 protected:
  void SetUp() override { ui::forgetDateChoices(); }
  void TearDown() override { ui::forgetDateChoices(); }
};

// Opens a range dialog, sets the dates and presses OK or Cancel.
void chooseRange(ui::RangePurpose purpose, QDate from, QDate to, bool ok) {
  // Today is fixed at 2024-05-17, so the default range the dialog offers is known.
  ui::DateRangeDialog dialog(nullptr, QDate(2024, 5, 17), purpose);
  dialog.show();
  find<QDateEdit>(&dialog, "fromDate")->setDate(from);
  find<QDateEdit>(&dialog, "toDate")->setDate(to);
  // Answers any message box with OK, so a refused range does not block the test in a modal box.
  BoxAnswerer boxes({jobs::mb::kIdOk});
  // OK runs the dialog's checks and stores the range only when they pass; reject stores nothing.
  if (ok) ui_testing::clickOk(&dialog);
  else dialog.reject();
}

// Builds the dialog without showing it and reads only the dates its two fields start with.
std::pair<QDate, QDate> offered(ui::RangePurpose purpose, QDate today = QDate(2024, 5, 17)) {
  ui::DateRangeDialog dialog(nullptr, today, purpose);
  return {find<QDateEdit>(&dialog, "fromDate")->date(), find<QDateEdit>(&dialog, "toDate")->date()};
}

TEST_F(DateChoices, PeriodsAreOfferedAgainEachForItsPurpose) {
  // With nothing remembered, the range runs from the first of today's month to today: 2024-05-01
  // to 2024-05-17.
  const auto firstOfMonth = std::make_pair(QDate(2024, 5, 1), QDate(2024, 5, 17));
  EXPECT_EQ(offered(ui::RangePurpose::kStatistics), firstOfMonth);

  chooseRange(ui::RangePurpose::kStatistics, QDate(2024, 3, 1), QDate(2024, 3, 31), true);
  // The accepted March range is stored for the statistics purpose.
  EXPECT_EQ(offered(ui::RangePurpose::kStatistics), std::make_pair(QDate(2024, 3, 1), QDate(2024, 3, 31)));
  // Another day of the same run still offers it.
  EXPECT_EQ(offered(ui::RangePurpose::kStatistics, QDate(2024, 6, 2)),
            std::make_pair(QDate(2024, 3, 1), QDate(2024, 3, 31)));
  // Storing a statistics range leaves the export range at its default.
  EXPECT_EQ(offered(ui::RangePurpose::kExport), firstOfMonth) << "the export keeps its own";

  // Cancel and a refused period change nothing.
  chooseRange(ui::RangePurpose::kStatistics, QDate(2024, 1, 1), QDate(2024, 1, 10), false);
  // 2024-01-01 to 2024-04-01 is longer than 31 days, so OK is refused and the March range stays
  // stored.
  chooseRange(ui::RangePurpose::kStatistics, QDate(2024, 1, 1), QDate(2024, 4, 1), true);  // > 31 days
  EXPECT_EQ(offered(ui::RangePurpose::kStatistics), std::make_pair(QDate(2024, 3, 1), QDate(2024, 3, 31)));

  // An export is not held to 31 days, so a range of more than a year is accepted and stored.
  chooseRange(ui::RangePurpose::kExport, QDate(2023, 1, 1), QDate(2024, 4, 30), true);
  EXPECT_EQ(offered(ui::RangePurpose::kExport), std::make_pair(QDate(2023, 1, 1), QDate(2024, 4, 30)));

  // After forgetDateChoices the default range is offered again.
  ui::forgetDateChoices();
  EXPECT_EQ(offered(ui::RangePurpose::kStatistics), firstOfMonth);
}

TEST_F(DateChoices, ShiftStartDayIsOfferedAgain) {
  {
    // With nothing stored, the start date field shows the date passed in as today.
    ui::StartDateDialog dialog(nullptr, QDate(2024, 5, 17));
    EXPECT_EQ(find<QDateEdit>(&dialog, "fromDate")->date(), QDate(2024, 5, 17));
    dialog.show();
    find<QDateEdit>(&dialog, "fromDate")->setDate(QDate(2024, 4, 8));
    // Cancelling after a change stores nothing, as the next dialog shows.
    dialog.reject();
  }
  ui::StartDateDialog canceled(nullptr, QDate(2024, 5, 17));
  EXPECT_EQ(find<QDateEdit>(&canceled, "fromDate")->date(), QDate(2024, 5, 17)) << "Cancel keeps nothing";
  {
    ui::StartDateDialog dialog(nullptr, QDate(2024, 5, 17));
    dialog.show();
    find<QDateEdit>(&dialog, "fromDate")->setDate(QDate(2024, 4, 8));
    ui_testing::clickOk(&dialog);
    // day() gives the day number of the date that was chosen.
    EXPECT_EQ(dialog.day(), ui::dayNumber(QDate(2024, 4, 8)));
  }
  // Even with a later today, the accepted 2024-04-08 is offered.
  ui::StartDateDialog again(nullptr, QDate(2024, 5, 20));
  EXPECT_EQ(find<QDateEdit>(&again, "fromDate")->date(), QDate(2024, 4, 8));
}

TEST(PasswordChoices, WrongCurrentPasswordIsEmptiedAndFocused) {
  // A password is stored, so the current-password field is shown and checked.
  ui::ChangePasswordDialog dialog(nullptr, config::hashManagerPassword(u"Secret"));
  dialog.show();
  auto* current = find<QLineEdit>(&dialog, "currentPassword");
  EXPECT_TRUE(current->isVisible());
  // "secret" differs from "Secret" only in case and is still refused with text 170.
  current->setText("secret");
  find<QLineEdit>(&dialog, "newPassword")->setText("n");
  find<QLineEdit>(&dialog, "confirmPassword")->setText("n");
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(boxes.texts(), QStringList{ui::text(170)});
  // Only the wrong entry is emptied and focused; the new and confirm entries keep their text, so
  // retyping the current password is enough for the second OK.
  EXPECT_TRUE(current->text().isEmpty());
  EXPECT_EQ(dialog.focusWidget(), current);
  EXPECT_EQ(find<QLineEdit>(&dialog, "newPassword")->text(), "n") << "the new entries stay";
  current->setText("Secret");
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(PasswordChoices, WithoutAPasswordOnlyTheNewOneIsAsked) {
  // With no stored password, the current-password field and its label are hidden.
  ui::ChangePasswordDialog dialog(nullptr, u"");
  dialog.show();
  auto* current = find<QLineEdit>(&dialog, "currentPassword");
  EXPECT_FALSE(current->isVisible());
  for (QLabel* label : dialog.findChildren<QLabel*>())
    EXPECT_FALSE(label->isVisible() && label->text() == "Enter current password") << "its label is shown";
  EXPECT_EQ(dialog.focusWidget(), find<QLineEdit>(&dialog, "newPassword"));
  // Text in the hidden field is not checked: OK is still accepted.
  current->setText("typed where no one sees it");  // never compared
  find<QLineEdit>(&dialog, "newPassword")->setText("n");
  find<QLineEdit>(&dialog, "confirmPassword")->setText("n");
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // newPassword returns the accepted text as a UTF-16 string.
  EXPECT_EQ(dialog.newPassword(), u"n");
}

TEST(PasswordChoices, LockPaneEmptiesAWrongEntry) {
  ui::LockPane pane;
  // The pane checks entries against this hash of "Secret".
  pane.setPassword(config::hashManagerPassword(u"Secret"));
  pane.show();
  auto* edit = find<QLineEdit>(&pane, "password");
  edit->setText("Secre");
  BoxAnswerer boxes({jobs::mb::kIdOk});
  // submit runs the same check as pressing OK.
  pane.submit();
  // "Secre" is refused with text 170; the entry is emptied and keeps the focus.
  ASSERT_EQ(boxes.texts(), QStringList{ui::text(170)});
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_EQ(pane.focusWidget(), edit);
}

TEST(PasswordChoices, SettingsSayWhetherAPasswordIsSet) {
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store(env.storePath());
  // Each language gets a fresh default configuration, so the password state shown depends only on
  // this pass.
  for (const std::uint16_t lang : {base::kLangEnglish, base::kLangChineseSimplified}) {
    base::setUiLanguage(lang);
    config::Configuration cfg;
    config::resetToDefaults(cfg);
    const bool english = lang == base::kLangEnglish;
    {
      ui::SettingDialog dialog(nullptr, store, cfg);
      EXPECT_EQ(find<QLabel>(&dialog, "passwordState")->text(),
                english ? "Manager password: not set" : QStringLiteral("管理员密码：未设置"));
    }
    cfg.password = config::hashManagerPassword(u"Secret");
    ui::SettingDialog dialog(nullptr, store, cfg);
    EXPECT_EQ(find<QLabel>(&dialog, "passwordState")->text(),
              english ? "Manager password: set" : QStringLiteral("管理员密码：已设置"));
  }
  // Puts English back so later tests see English texts.
  base::setUiLanguage(base::kLangEnglish);
}

TEST(PasswordChoices, SettingsFollowAPasswordChange) {
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store(env.storePath());
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  ui::SettingDialog dialog(nullptr, store, cfg);
  dialog.show();
  auto* state = find<QLabel>(&dialog, "passwordState");
  // The change dialog opens modally from the button; the timer answers it
  // once its loop runs.
  QTimer::singleShot(50, [&] {
    // If no change dialog is open yet, the timer does nothing and the label checks below fail.
    auto* change = dynamic_cast<ui::ChangePasswordDialog*>(QApplication::activeModalWidget());
    if (change == nullptr) return;
    change->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText("pw");
    change->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText("pw");
    change->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
  });
  // The click returns only after the modal change dialog closes, so the label can be checked right
  // after.
  find<QPushButton>(&dialog, "changePassword")->click();
  EXPECT_EQ(state->text(), "Manager password: set");
  // The new password is kept in the dialog's working copy, and cfg stays empty until OK.
  EXPECT_FALSE(dialog.workingCopy().password.empty());
  EXPECT_TRUE(cfg.password.empty()) << "stored only by OK";
}

}  // namespace
