// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the automatic download, which nobody watches, told through
// the desktop's notifications: the folder on success, the reason on
// failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>

#include "config/store.h"
#include "config/support.h"
#include "devconn/p2p_network.h"
#include "operations/download.h"
#include "operations/sim_clocks.h"
#include "ui/content_pane.h"
#include "ui/theme.h"

namespace {

// The one device's id, used both in the configuration and for the simulated clock, so the download
// has exactly one clock to reach.
constexpr std::uint64_t kClock = 0x0102A0B0'00000001ULL;

class AutomaticDownloadNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    // English, so the notification texts can be compared with the English strings below.
    base::setUiLanguage(base::kLangEnglish);
    config::resetToDefaults(cfg);
    cfg.company_name = u"Acme";
    cfg.devices.push_back({u"Front door", kClock, config::kNoGroup, 1, 0});
    cfg.server_address = config::kDefaultServerAddress;
    cfg.auto_download_period = config::kPeriodDaily;
    cfg.auto_download_time = 8;
    cfg.auto_download_ever = true;
    // The last download lies well before the fixed current time below, so with a daily period the
    // first tick finds one due.
    cfg.auto_download_last_time = operations::toSystemTime(operations::toFileTime({2026, 11, 0, 1, 9, 0, 0, 0}));
    hooks.tickMs = 0;
    hooks.clock = {[] { return operations::toFileTime({2026, 12, 0, 13, 10, 0, 0, 0}); }, [] { return 0u; }};
    // Every notification is collected here, the health ones too; downloadNotes filters them.
    hooks.notify = [this](const QString& title, const QString& text) { told.emplace_back(title, text); };
  }

  // Runs one automatic download to its end.
  void runOnce() {
    config::save(store, cfg);
    ui::MainContentPane pane(store, cfg, nullptr, hooks);
    // The pane counts as unwatched, so the end of the download is told through notifications.
    pane.isSeen = [] { return false; };
    pane.tick();
    ASSERT_TRUE(pane.hasJob());
    // Qt events must be processed while polling, or the job's notifications would never be handled
    // and it would not end; this gives up after 60 seconds.
    ASSERT_TRUE(testing_support::eventually([&] {
      QApplication::processEvents();
      return !pane.hasJob();
    }, std::chrono::seconds(60)));
    // One more pass delivers what was posted as the job ended, before told is read.
    QApplication::processEvents();
  }

  // The notifications about the download (the health ones left out).
  std::vector<std::pair<QString, QString>> downloadNotes() const {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& note : told)
      if (note.first.startsWith(QLatin1String("Automatic download"))) out.push_back(note);
    return out;
  }

  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  config::Configuration cfg;
  ui::MainContentPane::Hooks hooks;
  std::vector<std::pair<QString, QString>> told;
};

TEST_F(AutomaticDownloadNotice, SuccessNamesTheFolder) {
  ASSERT_TRUE(operations::downloadPlan(operations::kAllAttendanceReports)) << "the automatic download has no plan";
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClock);
  // The configuration is pointed at the simulated server's port, so the download talks to the
  // simulated clock.
  cfg.server_port = clocks.sim.server->port();
  runOnce();
  const auto notes = downloadNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "Automatic download finished");
  // The expected folder is derived from the configuration with a default Node, not written out.
  const QString folder = QString::fromStdString(operations::reportFolder(cfg, operations::Node()).string());
  EXPECT_EQ(notes[0].second, QStringLiteral("The reports were saved in %1.").arg(folder));
}

TEST_F(AutomaticDownloadNotice, FailureTellsTheReason) {
  ASSERT_TRUE(operations::downloadPlan(operations::kAllAttendanceReports)) << "the automatic download has no plan";
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClock);
  cfg.server_port = clocks.sim.server->port();
  // The clock answers, but the working folder cannot exist: saving fails.
  std::ofstream(env.root() / "plain-file") << "x";
  cfg.work_dir = (env.root() / "plain-file" / "reports").u16string();
  runOnce();
  const auto notes = downloadNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "Automatic download failed");
  const QStringList lines = notes[0].second.split(QLatin1Char('\n'));
  // The notice needs at least two lines: the reason first, the retry promise last.
  ASSERT_GE(lines.size(), 2);
  EXPECT_FALSE(lines.front().trimmed().isEmpty()) << "the reason comes first";
  EXPECT_EQ(lines.back(), "It will be tried again in an hour.");
}

}  // namespace
