// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog against a private store: the enabling rule, OK's
// checks in order, the elevated apply with the elevation command replaced,
// import/export, and Cancel dropping everything.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <fstream>

#include "config/password.h"
#include "config/settings_file.h"
#include "config/store.h"
#include "config/support.h"
#include "ui/password_dialogs.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace {

using ui_testing::BoxAnswerer;
using ui_testing::find;

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    config::resetToDefaults(global);
    global.server_port = 4000;
    config::save(store, global);
  }

  config::Configuration stored() {
    config::Configuration cfg;
    config::load(store, cfg);
    return cfg;
  }


  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  config::Configuration global;
#ifdef VODUDE2R_BINARY
  const std::filesystem::path program = VODUDE2R_BINARY;
#else
  const std::filesystem::path program;
#endif
};

TEST_F(SettingsDialog, EnablingRuleFollowsTheTwoCheckBoxes) {
  ui::SettingDialog dialog(nullptr, store, global, program);
  auto* autoStart = find<QCheckBox>(&dialog, "autoStart");
  auto* autoDownload = find<QCheckBox>(&dialog, "autoDownload");
  auto* period = find<QComboBox>(&dialog, "period");
  auto* time = find<QComboBox>(&dialog, "time");
  struct Case {
    bool start, download;
    bool downloadEnabled, listsEnabled;
  };
  for (const Case c : {Case{false, false, false, false}, Case{false, true, false, false}, Case{true, false, true, false},
                       Case{true, true, true, true}}) {
    if (autoDownload->isChecked() != c.download) {
      autoDownload->setEnabled(true);
      autoDownload->click();
    }
    if (autoStart->isChecked() != c.start) autoStart->click();
    else {
      autoStart->click();
      autoStart->click();
    }
    EXPECT_EQ(autoDownload->isEnabled(), c.downloadEnabled) << c.start << c.download;
    EXPECT_EQ(period->isEnabled(), c.listsEnabled) << c.start << c.download;
    EXPECT_EQ(time->isEnabled(), c.listsEnabled) << c.start << c.download;
  }
}

TEST_F(SettingsDialog, ListsShowTheScheduleAndPeriodChangesEmptyTheTime) {
  global.auto_start = true;
  global.auto_download_period = config::kPeriodDaily;
  global.auto_download_time = 13;
  ui::SettingDialog dialog(nullptr, store, global, program);
  auto* period = find<QComboBox>(&dialog, "period");
  auto* time = find<QComboBox>(&dialog, "time");
  ASSERT_EQ(period->count(), 3);
  EXPECT_EQ(period->itemText(0), ui::text(154));  // Monthly, Weekly, Daily
  EXPECT_EQ(period->itemData(2).toInt(), config::kPeriodDaily);
  EXPECT_EQ(period->currentIndex(), 2);
  EXPECT_EQ(time->count(), 24);
  EXPECT_EQ(time->currentData().toInt(), 13);
  EXPECT_TRUE(period->isEnabled());

  period->setCurrentIndex(1);
  emit period->activated(1);  // Weekly
  ASSERT_EQ(time->count(), 7);
  EXPECT_EQ(time->itemText(0), ui::text(156));
  EXPECT_EQ(time->currentIndex(), -1);
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(boxes.texts(), QStringList{ui::text(164)});
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
  EXPECT_EQ(dialog.focusWidget(), time);
  EXPECT_EQ(global.auto_download_time, 13);
}

TEST_F(SettingsDialog, OkChecksInOrder) {
  struct Case {
    const char* address;
    const char* port;
    bool badFolder;
    bool scheduleWithoutPeriod;
    QString message;
    const char* focus;
  };
  const QString badFolder = QString::fromStdString((env.root() / "file" / "sub").string());
  const Case cases[] = {
      {"10.0.0", "0", true, true, QStringLiteral("Please enter a valid IPv4 address."), "serverAddress"},
      {"10.0.0.1", "0", true, true, QStringLiteral("Please enter an integer between 1 and 65535."), "serverPort"},
      {"10.0.0.1", "65536", true, true, QStringLiteral("Please enter an integer between 1 and 65535."), "serverPort"},
      {"10.0.0.1", "65535", true, true,
       QStringLiteral("Unable to create directory \"%1\". Please make sure the path is valid and you have enough "
                      "permission.")
           .arg(badFolder),
       "workDir"},
      {"10.0.0.1", "1", false, true, ui::text(163), "period"},
  };
  std::ofstream(env.root() / "file") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    ui::SettingDialog dialog(nullptr, store, global, program);
    dialog.show();
    find<QLineEdit>(&dialog, "serverAddress")->setText(QString::fromUtf8(c.address));
    find<QLineEdit>(&dialog, "serverPort")->setText(QString::fromUtf8(c.port));
    if (c.badFolder) find<QLineEdit>(&dialog, "workDir")->setText(badFolder);
    if (c.scheduleWithoutPeriod) {
      find<QCheckBox>(&dialog, "autoStart")->click();
      find<QCheckBox>(&dialog, "autoDownload")->click();
    }
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    ASSERT_EQ(boxes.texts(), QStringList{c.message});
    EXPECT_EQ(dialog.focusWidget(), dialog.findChild<QWidget*>(QLatin1String(c.focus)));
    EXPECT_TRUE(dialog.isVisible());
  }
  EXPECT_EQ(stored(), global);
  EXPECT_EQ(global.server_port, 4000u);
}

TEST_F(SettingsDialog, OkSavesAndTurningAutoStartOffEndsTheSchedule) {
  global.auto_download_period = config::kPeriodMonthly;  // auto-start is off
  global.auto_download_time = 5;
  const auto folder = env.root() / "reports" / "new";
  ui::SettingDialog dialog(nullptr, store, global, program);
  dialog.show();
  find<QLineEdit>(&dialog, "serverAddress")->setText("192.168.1.20");
  find<QLineEdit>(&dialog, "serverPort")->setText("4711");
  find<QLineEdit>(&dialog, "workDir")->setText(QString::fromStdString(folder.string()));
  EXPECT_EQ(find<QSpinBox>(&dialog, "historyKeep")->value(), 24);
  find<QSpinBox>(&dialog, "historyKeep")->setValue(3);
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(global.history_keep, 3u);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(global.server_address, 0xC0A80114u);
  EXPECT_EQ(global.server_port, 4711u);
  EXPECT_EQ(global.auto_download_period, config::kPeriodNone);
  EXPECT_EQ(global.auto_download_time, 5);
  EXPECT_EQ(stored(), global);
}

TEST_F(SettingsDialog, ArchiveTakesSqliteOrAUrlWithoutAPassword) {
  ui::SettingDialog dialog(nullptr, store, global, program);
  dialog.show();
  auto* archive = find<QLineEdit>(&dialog, "archive");
  EXPECT_EQ(archive->text(), "sqlite");
  archive->setText("postgresql://manager:s3cret@db.example.com/attendance");
  {
    BoxAnswerer boxes({jobs::mb::kIdOk});
    ui_testing::clickOk(&dialog);
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts()[0].contains("~/.pgpass")) << boxes.texts()[0].toStdString();
    EXPECT_FALSE(boxes.texts()[0].contains("s3cret"));
  }
  EXPECT_EQ(dialog.focusWidget(), archive);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(stored(), global);
  archive->setText(" postgresql://manager@db.example.com/attendance?sslmode=verify-full ");
  ui_testing::clickOk(&dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(global.archive, u"postgresql://manager@db.example.com/attendance?sslmode=verify-full");
  EXPECT_EQ(stored(), global);
}

TEST_F(SettingsDialog, DeclinedElevationKeepsTheDialogOpenAndChangesNothing) {
  std::ofstream(env.root() / "file") << "x";
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "file").c_str(), 1);  // installing fails without rights
  setenv("VODUDE2R_ELEVATE", env.script("dismiss", "exit 126").c_str(), 1);
  const config::Configuration before = global;
  ui::SettingDialog dialog(nullptr, store, global, program);
  dialog.show();
  find<QCheckBox>(&dialog, "autoStart")->click();
  BoxAnswerer boxes;
  ui_testing::clickOk(&dialog);
  EXPECT_TRUE(boxes.seen().empty());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor is gone again
  EXPECT_EQ(global, before);
  EXPECT_EQ(stored(), before);
}

TEST_F(SettingsDialog, FailedElevatedApplyIsReportedAndTheDialogStays) {
  if (program.empty()) GTEST_SKIP() << "the manager is not built";
  std::ofstream(env.root() / "file") << "x";
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "file").c_str(), 1);  // the child cannot install either
  ui::SettingDialog dialog(nullptr, store, global, program);
  dialog.show();
  find<QCheckBox>(&dialog, "autoStart")->click();
  BoxAnswerer boxes({jobs::mb::kIdOk});
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(boxes.seen().size(), 1u);
  EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(global.auto_start);
  EXPECT_FALSE(stored().auto_start);
}

TEST_F(SettingsDialog, ImportFillsTheControlsAndCancelDropsIt) {
  config::Configuration other = config_testing::sampleConfiguration();
  other.auto_download_period = config::kPeriodWeekly;
  other.auto_download_time = 3;
  const auto file = env.root() / "other.tpc";
  config::exportSettings(file, other);
  std::ofstream(env.root() / "short.tpc") << "abc";

  ui::SettingDialog dialog(nullptr, store, global, program);
  std::deque<std::filesystem::path> files{env.root() / "short.tpc", file};
  dialog.setFileChooser([&](QWidget*, bool save) -> std::optional<std::filesystem::path> {
    EXPECT_FALSE(save);
    auto next = files.front();
    files.pop_front();
    return next;
  });
  {
    BoxAnswerer boxes({jobs::mb::kIdOk});
    dialog.importSettings();
    ASSERT_EQ(boxes.texts(), QStringList{ui::text(177)});
    EXPECT_EQ(dialog.workingCopy(), global);
  }
  dialog.importSettings();
  EXPECT_EQ(dialog.workingCopy(), other);
  EXPECT_EQ(find<QLineEdit>(&dialog, "serverAddress")->text(), QStringLiteral("192.168.10.1"));
  EXPECT_EQ(find<QLineEdit>(&dialog, "serverPort")->text(), QStringLiteral("4711"));
  EXPECT_TRUE(find<QCheckBox>(&dialog, "autoStart")->isChecked());
  EXPECT_EQ(find<QComboBox>(&dialog, "time")->currentText(), ui::text(159));  // Wednesday
  find<QPushButton>(&dialog, "cancelButton")->click();
  config::Configuration expected;
  config::resetToDefaults(expected);
  expected.server_port = 4000;
  EXPECT_EQ(global, expected);
  EXPECT_EQ(stored(), expected);
}

TEST_F(SettingsDialog, ThresholdsHaveTheirRangesAreSavedAndOutliveAnImport) {
  global.health.capacity_percent = 80;
  config::save(store, global);
  const auto file = env.root() / "other.tpc";
  config::exportSettings(file, config_testing::sampleConfiguration());
  ui::SettingDialog dialog(nullptr, store, global, program);
  dialog.setFileChooser([&](QWidget*, bool) -> std::optional<std::filesystem::path> { return file; });
  dialog.show();
  auto spin = [&](const config::ThresholdRange& range) {
    return find<QSpinBox>(&dialog, ("threshold-" + std::string(range.name)).c_str());
  };
  for (const auto& range : config::kThresholdRanges) {
    ASSERT_NE(spin(range), nullptr);
    EXPECT_EQ(spin(range)->minimum(), static_cast<int>(range.min)) << range.name;
    EXPECT_EQ(spin(range)->maximum(), static_cast<int>(range.max)) << range.name;
    EXPECT_EQ(spin(range)->value(), static_cast<int>(global.health.*range.field)) << range.name;
  }
  // Settings files do not carry them: an import keeps the store's.
  dialog.importSettings();
  EXPECT_EQ(dialog.workingCopy().health, global.health);
  EXPECT_EQ(spin(config::kThresholdRanges[3])->value(), 80);
  spin(config::kThresholdRanges[0])->setValue(48);
  spin(config::kThresholdRanges[1])->setValue(100000);  // beyond the range: its maximum
  ui_testing::clickOk(&dialog);
  ASSERT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(global.health.offline_hours, 48u);
  EXPECT_EQ(global.health.offset_seconds, 86400u);
  EXPECT_EQ(global.health.capacity_percent, 80u);
  EXPECT_EQ(stored().health, global.health);
}

TEST_F(SettingsDialog, ExportWritesTheWorkingCopyAsItWasOpened) {
  ui::SettingDialog dialog(nullptr, store, global, program);
  const auto file = env.root() / "out.tpc";
  dialog.setFileChooser([&](QWidget*, bool save) -> std::optional<std::filesystem::path> {
    EXPECT_TRUE(save);
    return file;
  });
  find<QLineEdit>(&dialog, "serverPort")->setText("1234");  // not confirmed: not exported
  dialog.exportSettings();
  EXPECT_EQ(config::importSettings(file), global);
}

}  // namespace

namespace {

TEST_F(SettingsDialog, ManagerPasswordChangesOnlyWithOk) {
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    ui::SettingDialog dialog(nullptr, store, global, program);
    dialog.show();
    QTimer::singleShot(0, [&] {
      auto* change = dynamic_cast<ui::ChangePasswordDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(change, nullptr);
      find<QLineEdit>(change, "newPassword")->setText("Open sesame");
      find<QLineEdit>(change, "confirmPassword")->setText("Open sesame");
      ui_testing::clickOk(change);
    });
    find<QPushButton>(&dialog, "changePassword")->click();
    EXPECT_TRUE(config::verifyManagerPassword(dialog.workingCopy().password, u"Open sesame"));
    EXPECT_TRUE(global.password.empty());
    if (!confirm) {
      find<QPushButton>(&dialog, "cancelButton")->click();
      EXPECT_TRUE(stored().password.empty());
    } else {
      ui_testing::clickOk(&dialog);
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_TRUE(config::verifyManagerPassword(stored().password, u"Open sesame"));
      EXPECT_EQ(global.password, stored().password);
    }
  }
}

}  // namespace
