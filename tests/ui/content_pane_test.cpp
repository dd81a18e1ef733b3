// SPDX-License-Identifier: GPL-3.0-or-later
// The content pane and the main window against a private store: the action
// tables per selection and per report state, double clicks, the clocks'
// images from the status monitor (a stand-in server and a simulated clock),
// a download through the pane, the clocks' health from the archive and the
// probes, and closing the window.
#include <algorithm>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QStandardItem>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <fstream>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/password.h"
#include "config/report_folder.h"
#include "config/store.h"
#include "config/support.h"
#include "config/text_forms.h"
#include "archive/archive.h"
#include "operations/clock_health.h"
#include "devconn/p2p_network.h"
#include "operations/download.h"
#include "operations/punch_export.h"
#include "operations/sim_clocks.h"
#include "ui/content_pane.h"
#include "ui/lock_pane.h"
#include "ui/main_window.h"
#include "ui/organization_dialogs.h"
#include "ui/theme.h"
#include "ui_support.h"

namespace {

using ui_testing::BoxAnswerer;
using Kind = operations::Node::Kind;

// Shown in the tree as 0102A0B0-00000001: the high and low 32-bit halves in hex, joined by a dash.
constexpr std::uint64_t kClockA = 0x0102A0B0'00000001ULL;
// Back door is given no group, so the tree puts it directly under the company, beside Sales.
constexpr std::uint64_t kClockB = 0x0102A0B0'00000002ULL;
// Group id of Sales; the group case selects the group node by this key.
constexpr std::int32_t kGroup = 7;

// Keeps only the visible texts, in order, so that comparing with an expected list also checks the
// order of the actions.
QStringList texts(const std::vector<ui::Action>& actions) {
  QStringList out;
  for (const auto& a : actions) out << a.text;
  return out;
}

// Each test starts from a store holding one company, the group Sales with Front door in it, and
// Back door with no group. The hooks record what the pane would open, run, or ask instead of doing
// it.
class ContentPane : public ::testing::Test {
 protected:
  // The language is set before any text is loaded, because every expected string in these tests is
  // English.
  void SetUp() override {
    base::setUiLanguage(base::kLangEnglish);
    // Defaults first, then the few fields the tests depend on, so nothing carried over from an
    // earlier test can change a result.
    config::resetToDefaults(cfg);
    cfg.company_name = u"Acme";
    cfg.groups.push_back({u"Sales", u"Second floor", kGroup});
    cfg.devices.push_back({u"Front door", kClockA, kGroup, 1, 0});
    cfg.devices.push_back({u"Back door", kClockB, config::kNoGroup, 2, 0});
    cfg.server_address = config::kDefaultServerAddress;
    cfg.server_port = 9;  // nobody answers unless a test starts a server
    // The pane reads the store as well as cfg, so both must hold the same organization before a
    // pane is built.
    config::save(store, cfg);
    // With no tick interval the pane is driven only by the tests' own tick() calls and keys, so
    // probes and schedules happen when a test asks.
    hooks.tickMs = 0;
    // Nothing is launched; each path is only recorded, so tests can compare exactly which file or
    // folder would have been opened.
    hooks.open = [this](const std::filesystem::path& path) { opened.push_back(path); };
    // Each job is counted, then canceled before it starts, so no network work runs. jobsRun
    // therefore counts the jobs the pane tried to run, not their outcomes.
    hooks.runJob = [this](const std::shared_ptr<jobs::Job>& job, QWidget*) {
      ++jobsRun;
      job->cancel();
      job->start();
      job->join();
      return jobs::kResultCanceled;
    };
    // An empty optional behaves like Cancel in the period and start-day questions, so reports that
    // need them start nothing.
    hooks.askPeriod = [](QWidget*) { return std::optional<base::Period>(); };
    hooks.askStartDay = [](QWidget*) { return std::optional<std::int32_t>(); };
  }

  // Depends on cfg at call time, so a test that changes cfg before calling it gets the folder for
  // the changed settings.
  std::filesystem::path folderOf(const operations::Node& node) { return operations::reportFolder(cfg, node); }
  // The file name comes from the report's text in the current UI language. Writing under one
  // language and reading under another is therefore a deliberate difference.
  void writeReport(const operations::Node& node, int entry) {
    std::filesystem::create_directories(folderOf(node));
    std::ofstream(folderOf(node) / base::loadText(ui::reportFileText(entry))) << "x";
  }
  // Only kind and clock are set; the other fields keep their defaults, which reportFolder sees as
  // they are.
  static operations::Node clockNode(std::uint64_t id) {
    operations::Node n;
    n.kind = Kind::Clock;
    n.clock = id;
    return n;
  }

  // Declared before store, because store's initializer reads env.storePath() and members are built
  // in declaration order.
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  config::Configuration cfg;
  // Tests change these hooks before constructing a pane, so that the pane is built with them.
  ui::MainContentPane::Hooks hooks;
  std::vector<std::filesystem::path> opened;
  int jobsRun = 0;
};

TEST_F(ContentPane, TreeMirrorsTheOrganization) {
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  // The cast assumes the tree's model is a QStandardItemModel; the item checks below rely on that.
  auto* model = static_cast<QStandardItemModel*>(pane.tree()->model());
  QStandardItem* company = model->item(0);
  ASSERT_NE(company, nullptr);
  EXPECT_EQ(company->text(), "Acme");
  // Two rows: the Sales group and the ungrouped Back door, in that order.
  ASSERT_EQ(company->rowCount(), 2);
  EXPECT_EQ(company->child(0)->text(), "Sales");
  EXPECT_EQ(company->child(0)->data(ui::kSecondLineRole).toString(), "Second floor");
  EXPECT_EQ(company->child(0)->child(0)->text(), "Front door");
  // The second line joins the device id (1) and the formatted unique id.
  EXPECT_EQ(company->child(0)->child(0)->data(ui::kSecondLineRole).toString(), "ID : 1  (0102A0B0-00000001)");
  EXPECT_EQ(company->child(1)->text(), "Back door");
  EXPECT_EQ(company->child(1)->data(ui::kImageRole).toInt(), 224) << "offline until a probe answers";
  // The pane starts with the company selected before any selectNode call.
  EXPECT_EQ(pane.selectedNode()->kind, Kind::Company);
}

TEST_F(ContentPane, ActionsPerSelection) {
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  // Download All Reports is offered only when all three report types, 3, 4 and 5, have a download
  // plan, so the expected lists depend on the build's plans.
  const bool all = operations::downloadPlan(3) && operations::downloadPlan(4) && operations::downloadPlan(5);
  auto withAll = [&](QStringList list) {
    if (all) list.prepend("Download All Reports");
    return list;
  };
  struct Case {
    int kind;
    std::uint64_t key;
    QStringList bar, menu;
  } cases[] = {
      {Kind::Company, 0, withAll({"Add Time Clock", "New Group", "Edit...", "Open Folder"}),
       withAll({"Add Time Clock", "New Group", "Edit...", "Open Folder", "Synchronize Time", "Export punches..."})},
      {Kind::Group, kGroup, withAll({"Add Time Clock", "Edit...", "Open Folder", "Remove Group"}),
       withAll({"Add Time Clock", "Edit...", "Open Folder", "Remove Group", "Synchronize Time", "Export punches..."})},
      {Kind::Clock, kClockA, withAll({"Edit...", "Open Folder", "Remove Time Clock"}),
       withAll({"Edit...", "Open Folder", "Remove Time Clock", "Synchronize Time", "Export punches..."})},
  };
  // false asks for the command bar's list and true for the context menu's list; the menu adds
  // Synchronize Time and Export punches... at its end.
  for (const Case& c : cases) {
    ASSERT_TRUE(pane.selectNode(c.kind, c.key));
    EXPECT_EQ(texts(pane.nodeActions(false)), c.bar) << c.kind;
    EXPECT_EQ(texts(pane.nodeActions(true)), c.menu) << c.kind;
    // Selecting a node fills the command bar with its bar actions, one button for each.
    EXPECT_EQ(pane.commandBar()->buttonCount(), c.bar.size());
  }
}

TEST_F(ContentPane, ActionsAndStatusPerReportEntry) {
  // Entries 0, 1 and 6 get a file; the other four of the seven stay missing, which covers both
  // states in one loop.
  writeReport(clockNode(kClockA), 0);
  writeReport(clockNode(kClockA), 1);
  writeReport(clockNode(kClockA), 6);
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  const auto& entries = pane.files()->entries();
  ASSERT_EQ(entries.size(), 7u);
  // For each entry the action list is rebuilt from its rules: a download plan gives Download, or
  // Synchronize for an existing entry 0. Upload comes only for existing entries 1 and 2. Open
  // in... comes for any existing file, and Open Folder always comes last.
  for (int i = 0; i < 7; ++i) {
    const bool exists = i == 0 || i == 1 || i == 6;
    EXPECT_EQ(pane.entryExists(i), exists) << i;
    if (exists) EXPECT_TRUE(entries[i].status.startsWith("Downloaded on ")) << entries[i].status.toStdString();
    else EXPECT_EQ(entries[i].status, "Not downloaded yet") << i;
    QStringList expected;
    if (operations::downloadPlan(i)) expected << (i == 0 && exists ? "Synchronize" : "Download");
    if (exists && (i == 1 || i == 2)) expected << "Upload";
    if (exists) expected << "Open in Tabro";
    expected << "Open Folder";
    EXPECT_EQ(texts(pane.entryActions(i)), expected) << i;
  }
  // Image numbers depend on the entry, not on whether its file exists: entry 0 exists and entry 2
  // does not.
  EXPECT_EQ(entries[0].image, 203);
  EXPECT_EQ(entries[2].image, 214);
  EXPECT_EQ(entries[0].title, "EnrollInfo.xls");

  // The group with one clock shows that clock's folder.
  ASSERT_TRUE(pane.selectNode(Kind::Group, kGroup));
  EXPECT_TRUE(pane.entryExists(1));
  ASSERT_TRUE(pane.selectNode(Kind::Company, 0));
  EXPECT_FALSE(pane.entryExists(1));
}

TEST_F(ContentPane, DoubleClicksOpenOrDownload) {
  writeReport(clockNode(kClockA), 6);
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  // Shown at a real size so that widget-based double clicks and dialogs behave as they do for a
  // user.
  pane.resize(1000, 600);
  pane.show();
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  ASSERT_TRUE(operations::downloadPlan(1).has_value());
  // Entry 6 exists, so a double click opens its file through the open hook.
  pane.files()->onDoubleClicked(6);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], folderOf(clockNode(kClockA)) / "ManagementLog.xls");
  // Entry 1 is missing, so the same gesture starts a download. The hook runs it to completion, so
  // no job is left behind.
  pane.files()->onDoubleClicked(1);
  EXPECT_EQ(jobsRun, 1) << "a missing workbook is downloaded";
  EXPECT_FALSE(pane.hasJob());

  // A period report asks first; Cancel there starts nothing.
  if (operations::downloadPlan(4)) {
    pane.files()->onDoubleClicked(4);
    EXPECT_EQ(jobsRun, 1);
  }

  // Double-clicking a clock opens its dialog.
  bool dialogSeen = false;
  // The clock dialog runs its own modal loop inside the emit below; without a timer polling every
  // 5 ms, emit would not return until someone closed the dialog.
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* dialog = dynamic_cast<ui::ClockDialog*>(QApplication::activeModalWidget())) {
      dialogSeen = true;
      dialog->reject();
    }
  });
  closer.start();
  // Emitting the view's signal directly avoids needing the item's on-screen position.
  emit pane.tree()->doubleClicked(pane.clockItem(kClockA)->index());
  closer.stop();
  EXPECT_TRUE(dialogSeen);
  // The double click also selects the clock it was made on.
  EXPECT_EQ(pane.selectedNode()->clock, kClockA);

  // Open Folder creates the company's folder and opens it.
  ASSERT_TRUE(pane.selectNode(Kind::Company, 0));
  // For the company the last bar action is Open Folder, as the expected list for the company case
  // shows.
  pane.nodeActions(false).back().run();
  // A default Node resolves to the company's folder, which must exist once it has been opened.
  EXPECT_EQ(opened.back(), folderOf(operations::Node{}));
  EXPECT_TRUE(std::filesystem::is_directory(opened.back()));
}

TEST_F(ContentPane, DownloadWithoutClocksSaysSo) {
  // With no clocks, a download has nothing to act on.
  cfg.devices.clear();
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  // Collects every message box text and answers each with its default until it is destroyed.
  BoxAnswerer boxes;
  pane.files()->onDoubleClicked(1);
  ASSERT_EQ(boxes.texts().size(), 1);
  // A single message and no job: the pane reports the problem before building a job.
  EXPECT_EQ(boxes.texts()[0], ui::text(172));
  EXPECT_EQ(jobsRun, 0);
}

TEST_F(ContentPane, ExportingPunchesOfClocksNeverDownloadedSaysWhyAndWritesNoFile) {
  const auto file = env.root() / "punches.csv";
  // The range covers the single day numbered 9463.
  hooks.askExportRange = [](QWidget*) { return std::optional(operations::dayRange(9463, 9463)); };  // 2025-11-28
  // The export goes to a file in the isolated root; the second member of the target stays default.
  hooks.askExportFile = [&](QWidget*, const std::filesystem::path&) {
    return std::optional(ui::PunchExportTarget{file, {}});
  };
  std::u16string failure;
  // This hook really runs the job and returns its result code, keeping the failure text so the
  // message can be compared word for word.
  hooks.runJob = [&](const std::shared_ptr<jobs::Job>& job, QWidget*) {
    job->start();
    job->join();
    int code = 0;
    job->getResult(code, failure);
    return code;
  };
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  BoxAnswerer boxes;
  // Export punches... appears only in the menu list, which is why true is passed here.
  for (const ui::Action& action : pane.nodeActions(true))
    if (action.text == "Export punches...") action.run();
  EXPECT_EQ(base::toUtf8(failure),
            "Nothing is archived for these clocks from 2025-11-28 to 2025-11-28: their punches are archived when "
            "their attendance is downloaded. Download it first, then export.");
  // The failure travels through the job result alone; no message box with a count is shown.
  EXPECT_TRUE(boxes.texts().isEmpty()) << "no \"0 punches exported\"";
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ContentPane, RemovingAGroupKeepsItsClocksAndTrashesItsFolder) {
  // Two clocks under the group, so that it has a folder of its own.
  cfg.devices[1].group = kGroup;
  config::save(store, cfg);
  operations::Node group;
  group.kind = Kind::Group;
  group.group = kGroup;
  const auto folder = folderOf(group);
  std::filesystem::create_directories(folder);
  // A file the program did not write, to show that the folder is moved whole rather than emptied.
  std::ofstream(folder / "notes.txt") << "the user's own";
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  ASSERT_TRUE(pane.selectNode(Kind::Group, kGroup));
  // The first question is answered Yes, so the removal goes ahead.
  BoxAnswerer boxes({jobs::mb::kIdYes});
  // For a group the last bar action is Remove Group.
  pane.nodeActions(false).back().run();
  ASSERT_EQ(boxes.texts().size(), 1);
  // The confirmation names the folder that is about to be moved.
  EXPECT_TRUE(boxes.texts()[0].contains(QString::fromStdString(folder.string()))) << boxes.texts()[0].toStdString();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // The trash location is inside the isolated environment, so the test can check where the folder
  // went.
  const auto trashed = env.root() / "data" / "Trash" / "files" / folder.filename() / "notes.txt";
  EXPECT_TRUE(std::filesystem::exists(trashed)) << trashed;
  // With its group gone, the selection falls back to the company.
  EXPECT_EQ(pane.selectedNode()->kind, Kind::Company);
  config::Configuration saved;
  config::load(store, saved);
  // Only the group record is removed; both clocks stay saved and stay in the tree.
  EXPECT_TRUE(saved.groups.empty());
  EXPECT_EQ(saved.devices.size(), 2u);
  EXPECT_NE(pane.clockItem(kClockA), nullptr);
}

TEST_F(ContentPane, ClockImagesFollowTheProbes) {
  p2p_server::Options options;
  // Probes for any clock the simulation does not know get no answer, so Back door stays unanswered
  // while Front door answers.
  options.unknownSilent = true;  // the unknown clock's probes stay unanswered
  testing_support::SimClocks clocks(1.0, options);
  clocks.add(kClockA);
  // The pane probes through this simulated server instead of the unused port 9.
  cfg.server_port = clocks.sim.server->port();
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  auto image = [&](std::uint64_t id) { return pane.clockItem(id)->data(ui::kImageRole).toInt(); };
  // Each tick first shows what the last probe found, then probes again.
  bool online = false;
  // Up to 50 rounds with 100 ms waits, about five seconds. At least two ticks are needed, since a
  // result appears only on the tick after its probe.
  for (int i = 0; i < 50 && !online; ++i) {
    pane.tick();
    online = image(kClockA) == 143;
    if (!online) QTest::qWait(100);
  }
  EXPECT_TRUE(online);
  EXPECT_EQ(pane.clockItem(kClockA)->data(ui::kHoverImageRole).toInt(), 216);
  // Several more rounds give Back door's unanswered probes time to settle; its image must still be
  // the offline one.
  for (int i = 0; i < 6; ++i) pane.tick();
  EXPECT_EQ(image(kClockB), 224);
  EXPECT_EQ(pane.clockItem(kClockB)->data(ui::kSelectedImageRole).toInt(), 223);
}

TEST_F(ContentPane, DownloadsAWorkbookThroughTheProgressDialog) {
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClockA);
  cfg.server_port = clocks.sim.server->port();
  // With no runJob hook the pane uses its real progress dialog, so the download reaches the
  // simulated clock.
  hooks.runJob = nullptr;  // the real progress dialog
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.show();
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  BoxAnswerer boxes;  // any question would be answered with its cautious button
  pane.files()->onDoubleClicked(1);
  EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
  // The workbook lands in the clock's folder, and the entry's status and actions change with it.
  EXPECT_TRUE(std::filesystem::exists(folderOf(clockNode(kClockA)) / "AttendSetting.xls"));
  EXPECT_TRUE(pane.files()->entries()[1].status.startsWith("Downloaded on "));
  // Entry 1 keeps Download even when its file exists; only entry 0 switches to Synchronize.
  EXPECT_EQ(texts(pane.entryActions(1)).first(), "Download");
  EXPECT_TRUE(texts(pane.entryActions(1)).contains("Open in Tabro"));

  // The workbook just downloaded goes back to the clock after a question
  // naming it and the clock; No sends nothing, Yes sends it and says so.
  const auto actions = pane.entryActions(1);
  // Looked up by text, because Upload's place in the list depends on which actions come before it.
  const auto upload = std::find_if(actions.begin(), actions.end(), [](const ui::Action& a) { return a.text == "Upload"; });
  ASSERT_NE(upload, actions.end());
  // The answerer has no queued answers, so this question gets its default, No, and nothing is
  // sent.
  upload->run();  // answered No
  ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().join("|").toStdString();
  EXPECT_EQ(boxes.texts()[0], "Write AttendSetting.xls to the clock Front door?");
  // The next question is answered Yes.
  boxes.add(jobs::mb::kIdYes);
  upload->run();
  // Three boxes so far: the first question, the second question, and the report of the write.
  ASSERT_EQ(boxes.texts().size(), 3) << boxes.texts().join("|").toStdString();
  EXPECT_EQ(boxes.texts()[2], "AttendSetting.xls:\nFront door (" + QString::fromStdU16String(config::formatUniqueId(kClockA)) +
                                  "): written");
}

TEST_F(ContentPane, AnActionMadeForAnotherStateOnlyRefreshesTheBar) {
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  const auto before = pane.entryActions(0);
  // The file is missing, so the first action is built as Download.
  ASSERT_EQ(texts(before).first(), "Download");
  // The workbook appears behind the pane's back (another download, the CLI).
  const auto folder = folderOf(clockNode(kClockA));
  std::filesystem::create_directories(folder);
  // The file appears without the pane's knowledge.
  std::ofstream(folder / "EnrollInfo.xls") << "x";
  // Setting the current entry again makes the pane look at the folder, which now holds the file.
  pane.files()->setCurrent(0);
  // The action checks whether the state it was made for still holds. It does not, so it only
  // refreshes the bar instead of starting any job.
  before.front().run();  // the stale "Download" would now synchronize
  EXPECT_EQ(jobsRun, 0);
  // command0 is the first button; its accessible name is the plain text of its action, with no
  // mnemonic mark.
  EXPECT_EQ(pane.commandBar()->findChild<QToolButton*>("command0")->accessibleName(), "Synchronize");
  // A stale node action does nothing either.
  const auto companyActions = (pane.selectNode(Kind::Company, 0), pane.nodeActions(false));
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockB));
  // Run while Back door is selected, the company's action finds a different selection and starts
  // nothing.
  companyActions.front().run();
  EXPECT_EQ(jobsRun, 0);
}

TEST_F(ContentPane, TheEmployeeWorkbookIsDownloadedThenSynchronizedWithASummary) {
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClockA);
  cfg.server_port = clocks.sim.server->port();
  hooks.runJob = nullptr;  // the real progress dialog
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.show();
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  BoxAnswerer boxes;
  // Entry 0 is missing, so the double click downloads it through the real progress dialog.
  pane.files()->onDoubleClicked(0);
  EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
  EXPECT_TRUE(std::filesystem::exists(folderOf(clockNode(kClockA)) / "EnrollInfo.xls"));
  const auto actions = pane.entryActions(0);
  ASSERT_EQ(texts(actions).first(), "Synchronize");
  // The workbook was just read from the same simulated clock, so synchronizing it finds nothing to
  // change.
  actions.front().run();
  EXPECT_EQ(boxes.texts(), QStringList{"Machine 1 'Front door': no change"});
}

TEST_F(ContentPane, AutomaticDownloadRunsOnlyUnseenAndRecordsItsEnd) {
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClockA);
  // Removing Back door leaves one clock, so the company's workbooks are written to that clock's
  // folder.
  cfg.devices.pop_back();  // one clock: the company's workbooks go to its folder
  cfg.server_port = clocks.sim.server->port();
  // A daily run at hour 8, already run before, with the last run set before now, so a run is due
  // at the first tick that allows it.
  cfg.auto_download_period = config::kPeriodDaily;
  cfg.auto_download_time = 8;
  cfg.auto_download_ever = true;
  cfg.auto_download_last_time = operations::toSystemTime(operations::toFileTime({2026, 11, 0, 1, 9, 0, 0, 0}));
  operations::FileTime now = operations::toFileTime({2026, 12, 0, 13, 10, 0, 0, 0});
  // The wall clock returns the fixed now, and the millisecond counter stays at 0.
  hooks.clock = {[&] { return now; }, [] { return 0u; }};
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  bool seen = true;
  // Replaces the pane's own visibility check, so the test decides whether the user is looking at
  // it.
  pane.isSeen = [&] { return seen; };
  pane.tick();
  EXPECT_FALSE(pane.hasJob()) << "nothing starts while the pane is seen";
  seen = false;
  pane.tick();
  ASSERT_TRUE(pane.hasJob());
  // Events are processed while waiting, since the job's end reaches the pane through the event
  // loop; the wait is capped at 60 seconds.
  const bool ended = testing_support::eventually([&] {
    QApplication::processEvents();
    return !pane.hasJob();
  }, std::chrono::seconds(60));
  ASSERT_TRUE(ended);
  // Success stores now as the last run, both in cfg and in the store.
  EXPECT_EQ(operations::toFileTime(cfg.auto_download_last_time), now) << "success records the time";
  config::Configuration saved;
  config::load(store, saved);
  EXPECT_EQ(saved.auto_download_last_time, cfg.auto_download_last_time);
  const auto folder = folderOf(clockNode(kClockA));
  // Each report type with a plan is checked; the others are skipped, as the pane would not
  // download them.
  for (int type : {3, 4, 5}) {
    if (operations::downloadPlan(type)) {
      EXPECT_TRUE(std::filesystem::exists(folder / base::loadText(ui::reportFileText(type)))) << type;
    }
  }
  // With the last run now equal to now, the next daily time has not come, so no job starts.
  pane.tick();
  EXPECT_FALSE(pane.hasJob()) << "not due again before tomorrow 08:00";
}

TEST_F(ContentPane, FailedAutomaticDownloadWaitsAnHour) {
  // The clock answers, but the working folder cannot exist: saving fails.
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClockA);
  cfg.devices.pop_back();
  cfg.server_port = clocks.sim.server->port();
  std::ofstream(env.root() / "plain-file") << "x";
  // The working folder lies under a plain file, so no directory can be created there and saving
  // fails while the clock still answers.
  cfg.work_dir = (env.root() / "plain-file" / "reports").u16string();
  cfg.auto_download_period = config::kPeriodWeekly;
  cfg.auto_download_time = 1;
  cfg.auto_download_ever = true;
  // The last run is set before now, so a weekly run is due.
  cfg.auto_download_last_time = operations::toSystemTime(operations::toFileTime({2026, 11, 0, 1, 9, 0, 0, 0}));
  const config::SystemTime before = cfg.auto_download_last_time;
  const operations::FileTime now = operations::toFileTime({2026, 12, 0, 13, 10, 0, 0, 0});
  // Starts at 1000 ms and changes only when the test moves it, so the retry delay is measured from
  // this value.
  std::uint32_t tick = 1000;
  hooks.clock = {[&] { return now; }, [&] { return tick; }};
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.isSeen = [] { return false; };
  // Returns whether a job started, and if one did, waits until it has ended.
  auto runOnce = [&] {
    pane.tick();
    if (!pane.hasJob()) return false;
    EXPECT_TRUE(testing_support::eventually([&] {
      QApplication::processEvents();
      return !pane.hasJob();
    }, std::chrono::seconds(60)));
    return true;
  };
  // With no report type to download, no run would start, so the checks below could not hold.
  if (!operations::downloadPlan(3) && !operations::downloadPlan(4) && !operations::downloadPlan(5)) return;
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(cfg.auto_download_last_time, before) << "a failure records nothing";
  // One millisecond short of the retry delay after the failure at tick 1000, the run is not due
  // yet.
  tick += operations::AutoDownloadScheduler::kRetryDelayMs - 1;
  EXPECT_FALSE(runOnce()) << "still inside the hour";
  // Two more milliseconds put the counter one past the delay, so the retry starts.
  tick += 2;
  EXPECT_TRUE(runOnce()) << "due again after the hour";
}

// Enter and Escape are a dialog's keys; on the pane they must not run a
// command, move the selection, change the settings or close the window.
TEST_F(ContentPane, EnterAndEscapeDoNothing) {
  writeReport(clockNode(kClockA), 1);
  // The whole window is used so that closing, minimizing and locking can be observed as well.
  ui::MainWindow window(store, cfg, hooks);
  window.show();
  ui::MainContentPane& pane = *window.content();
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  pane.files()->setCurrent(1);  // the bar offers the workbook's commands: Download, Upload, Open...
  // The buttons are read by accessible name, which carries the plain text without mnemonic marks.
  auto bar = [&] {
    QStringList names;
    for (int i = 0; i < pane.commandBar()->buttonCount(); ++i)
      names << pane.commandBar()->findChild<QToolButton*>(QStringLiteral("command%1").arg(i))->accessibleName();
    return names;
  };
  const QStringList barBefore = bar();
  ASSERT_TRUE(barBefore.contains("Download")) << barBefore.join('|').toStdString();
  // Copies of the settings in memory and in the store, compared after each key to catch any
  // change.
  const config::Configuration cfgBefore = cfg;
  config::Configuration stored;
  config::load(store, stored);
  // Return, keypad Enter (which arrives with KeypadModifier) and Escape are each sent once to the
  // pane itself.
  for (const auto& [key, modifier] : {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier},
                                      {Qt::Key_Escape, Qt::NoModifier}}) {
    SCOPED_TRACE(key);
    // Sent to the pane, not to a child, so that the pane's own key handling is what is checked.
    QTest::keyClick(&pane, key, modifier);
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_FALSE(window.locked());
    const auto selected = pane.selectedNode();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->kind, Kind::Clock);
    EXPECT_EQ(selected->clock, kClockA);
    EXPECT_EQ(pane.files()->current(), 1);
    EXPECT_EQ(bar(), barBefore);
    EXPECT_EQ(jobsRun, 0);
    EXPECT_FALSE(pane.hasJob());
    EXPECT_TRUE(opened.empty());
    // Compares whole configurations, so a change to any field fails the check.
    EXPECT_TRUE(cfg == cfgBefore);
    config::Configuration now;
    config::load(store, now);
    EXPECT_TRUE(now == stored);
  }
}

// ---- Health

constexpr std::int64_t kNow = 1796724000;  // 2026-12-10 10:00 UTC
// Seconds per day, used to move the clock and to place contacts a number of days back.
constexpr std::int64_t kDay = 86400;

// Scales whole seconds to units of 100 nanoseconds (times 10,000,000) and adds a fixed offset: 0
// gives the offset itself, and each second adds 10,000,000.
operations::FileTime fileTime(std::int64_t seconds) { return seconds * 10000000 + 116444736000000000LL; }

// The lines of a tooltip as the user reads them.
QStringList tipLines(const QVariant& tip) {
  QString text = tip.toString();
  // A tooltip that is not wrapped in <qt>...</qt> is plain text and is returned as one line.
  if (!text.startsWith("<qt>") || !text.endsWith("</qt>")) return {text};
  // Drops the 4 characters of <qt> and the 5 of </qt>, hence size minus 9, and turns each <br/>
  // into a line break.
  text = text.mid(4, text.size() - 9).replace("<br/>", "\n");
  // &amp; is unescaped last, so text that read &amp;lt; becomes &lt; and not <. For example,
  // <qt>a<br/>b &amp; c</qt> gives the lines a and b & c.
  return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&").split('\n');
}

// Same organization as ContentPane, with a controllable clock and a record of every notification
// the pane sends.
class Health : public ContentPane {
 protected:
  void SetUp() override {
    ContentPane::SetUp();
    // The lambdas read now and tick when they are called, so later changes to these fields move
    // the pane's time.
    hooks.clock = {[this] { return fileTime(now); }, [this] { return tick; }};
    // Each notification is kept as a pair of title and text, in the order sent.
    hooks.notify = [this](const QString& title, const QString& text) { told.emplace_back(title, text); };
  }

  std::int64_t now = kNow;
  std::uint32_t tick = 0;
  std::vector<std::pair<QString, QString>> told;
};

TEST_F(Health, TheArchivesFactsMarkTheTreeAndTheDetailLineAndAreToldOnceADay) {
  // An employee download an hour ago: Front door's user table is nearly full.
  operations::RunFacts run;
  run.workflow = operations::workflow::kDownload;
  run.report = "enroll-info";
  run.when = kNow - 3600;
  for (const auto& [id, users] : {std::pair{kClockA, 950u}, std::pair{kClockB, 6u}}) {
    operations::SessionFacts session;
    session.uniqueId = id;
    session.when = run.when;
    // 950 of 1000 users is 95 %, which the pane reports; the 95 fingerprints out of 3000 are about
    // 3 %, which it does not.
    session.users = {users, 1000};
    session.fingerprints = {users / 10, 3000};
    run.sessions.push_back(session);
    run.succeeded.push_back(id);
  }
  operations::recordRun(std::filesystem::path(), run);
  const QString nearlyFull = "Nearly full: users 95 %.";  // fingerprints at 3 % are not named

  {
    ui::MainContentPane pane(store, cfg, nullptr, hooks);
    QStandardItem* front = pane.clockItem(kClockA);
    QStandardItem* back = pane.clockItem(kClockB);
    QStandardItem* group = front->parent();
    QStandardItem* company = group->parent();
    // Attention on Front door carries up to its group and the company; Back door, with only 6
    // users, has none.
    EXPECT_TRUE(front->data(ui::kAttentionRole).toBool());
    EXPECT_FALSE(back->data(ui::kAttentionRole).toBool());
    EXPECT_TRUE(group->data(ui::kAttentionRole).toBool());
    EXPECT_TRUE(company->data(ui::kAttentionRole).toBool());

    const QStringList tip = tipLines(front->data(Qt::ToolTipRole));
    ASSERT_GE(tip.size(), 6) << tip.join('|').toStdString();
    // The tooltip lists name, unique id, device id, group and status, then the attention line
    // marked with !.
    EXPECT_EQ(tip.mid(0, 6), (QStringList{"Front door", "Unique ID: 0102A0B0-00000001", "Device ID: 1", "Group: Sales",
                                          "Status: not known yet", "! " + nearlyFull}));
    EXPECT_TRUE(tip.contains("Last contact: never")) << tip.join('|').toStdString();
    EXPECT_TRUE(std::any_of(tip.begin(), tip.end(), [](const QString& l) { return l.startsWith("Capacity: users 950/1000"); }));
    EXPECT_EQ(tipLines(back->data(Qt::ToolTipRole)).mid(0, 5),
              (QStringList{"Back door", "Unique ID: 0102A0B0-00000002", "Device ID: 2", "Group: none",
                           "Status: not known yet"}));
    // The screen reader text puts the attention cause before the status.
    EXPECT_EQ(front->data(Qt::AccessibleDescriptionRole).toString(),
              "Needs attention: " + nearlyFull + " Status: not known yet");
    EXPECT_EQ(back->data(Qt::AccessibleDescriptionRole).toString(), "Status: not known yet");
    // The group's description, cut in the tree, is whole in its tooltip.
    EXPECT_EQ(tipLines(group->data(Qt::ToolTipRole)),
              (QStringList{"Sales", "Second floor", "1 clock needs attention."}));
    EXPECT_EQ(company->data(Qt::AccessibleDescriptionRole).toString(), "1 clock needs attention.");

    struct Case {
      int kind;
      std::uint64_t key;
      QString line;  // a regular expression
      int image;
    } cases[] = {
        {Kind::Clock, kClockA, QRegularExpression::escape(nearlyFull), ui::kAttentionImage},
        {Kind::Clock, kClockB, "^Last contact: never   Last download of enroll-info: \\d{4}-.*\\(1 h ago\\)$", 0},
        {Kind::Group, kGroup, "^1 clock needs attention\\. Front door$", ui::kAttentionImage},
        {Kind::Company, 0, "^1 clock needs attention\\. Front door$", ui::kAttentionImage},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(pane.selectNode(c.kind, c.key));
      EXPECT_TRUE(QRegularExpression(c.line).match(pane.detailLine()->text()).hasMatch())
          << c.kind << ": " << pane.detailLine()->text().toStdString();
      EXPECT_EQ(pane.detailLine()->imageNumber(), c.image) << c.kind;
      // The detail label leaves its accessible name empty, so a screen reader reads its text
      // instead.
      EXPECT_EQ(pane.detailLine()->accessibleName(), "") << "a label is read by its text";
    }
    ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
    EXPECT_TRUE(tipLines(pane.detailLine()->toolTip()).contains("! " + nearlyFull));

    QApplication::processEvents();
    // The notification goes out through the event loop, hence processing events before counting
    // it.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::pair(QString("Front door"), nearlyFull));
  }
  // A second start the same day tells nothing; the next day tells it again.
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  QApplication::processEvents();
  EXPECT_EQ(told.size(), 1u);
  // A day and a minute later the same cause is told again, but only once however many reloads
  // follow.
  now += kDay + 60;
  pane.reloadHealth();
  QApplication::processEvents();
  EXPECT_EQ(told.size(), 2u);
  pane.reloadHealth();
  QApplication::processEvents();
  EXPECT_EQ(told.size(), 2u);
}

TEST_F(Health, ManyClocksWithNewCausesAreToldInOneNotification) {
  operations::RunFacts run;
  run.workflow = operations::workflow::kScheduledDownload;
  run.report = "all";
  run.when = kNow - 60;
  // Seven more clocks with ids right after Back door's, all in Sales, each with a failed scheduled
  // download.
  for (std::uint64_t i = 0; i < 7; ++i) {
    const std::uint64_t id = kClockB + 1 + i;
    cfg.devices.push_back({u"Clock " + base::toText(static_cast<std::int64_t>(i)), id, kGroup, 10, 0});
    run.failed[id] = u"not reachable";
  }
  operations::recordRun(std::filesystem::path(), run);
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  QApplication::processEvents();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "7 clocks need attention.");
  const QStringList lines = told[0].second.split('\n');
  // The first five clocks are named, one per line, and a sixth line counts the remaining 2.
  ASSERT_EQ(lines.size(), 6) << told[0].second.toStdString();
  EXPECT_EQ(lines[0], "Clock 0: The last scheduled download failed: not reachable");
  EXPECT_EQ(lines[5], "... and 2 more.");
  // The group's tooltip counts all seven clocks that need attention.
  EXPECT_EQ(tipLines(pane.clockItem(kClockA)->parent()->data(Qt::ToolTipRole)),
            (QStringList{"Sales", "Second floor", "7 clocks need attention."}));
}

TEST_F(Health, ProbesRecordContactsAndAClockOfflineTooLongNeedsAttention) {
  p2p_server::Options options;
  options.unknownSilent = true;  // Back door's probes stay unanswered
  testing_support::SimClocks clocks(1.0, options);
  clocks.add(kClockA);
  cfg.server_port = clocks.sim.server->port();
  // Back door was last seen two days ago.
  operations::ContactRecorder({}, [] { return kNow - 2 * kDay; }).seen(kClockB, true);
  {
    ui::MainContentPane pane(store, cfg, nullptr, hooks);
    // Known means the pane holds health for the clock and a probe has settled whether it is
    // online.
    auto known = [&](std::uint64_t id) { return pane.health(id) && pane.health(id)->online.has_value(); };
    // Up to 100 rounds of 100 ms, until both clocks have a probe result.
    for (int i = 0; i < 100 && !(known(kClockA) && known(kClockB)); ++i) {
      pane.tick();
      QTest::qWait(100);
    }
    ASSERT_TRUE(known(kClockA) && known(kClockB));
    EXPECT_TRUE(*pane.health(kClockA)->online);
    EXPECT_FALSE(pane.clockItem(kClockA)->data(ui::kAttentionRole).toBool());
    EXPECT_TRUE(pane.clockItem(kClockB)->data(ui::kAttentionRole).toBool());
    EXPECT_EQ(pane.clockItem(kClockB)->data(Qt::AccessibleDescriptionRole).toString(),
              "Needs attention: Offline for 2 d. Status: offline");
    ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockB));
    EXPECT_EQ(pane.detailLine()->text(), "Offline for 2 d.");
    QApplication::processEvents();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::pair(QString("Back door"), QString("Offline for 2 d.")));

    // The threshold is the settings'.
    cfg.health.offline_hours = 72;
    pane.reloadHealth();
    EXPECT_FALSE(pane.clockItem(kClockB)->data(ui::kAttentionRole).toBool());
    EXPECT_FALSE(pane.clockItem(kClockA)->parent()->data(ui::kAttentionRole).toBool());
    EXPECT_EQ(pane.detailLine()->imageNumber(), 0);
    EXPECT_TRUE(pane.detailLine()->text().startsWith("Last contact: ")) << pane.detailLine()->text().toStdString();
  }
  // The pane's end wrote what the probes saw.
  const auto facts = operations::loadHealth(*archive::openArchive(archive::defaultArchivePath()),
                                            {cfg.devices[0], cfg.devices[1]}, kNow);
  EXPECT_EQ(facts[0].lastContact, kNow);
  EXPECT_EQ(facts[1].lastContact, kNow - 2 * kDay);
}

TEST_F(Health, AnArchiveThatCannotBeOpenedShowsNoHealth) {
  // A directory at the archive's path stops the archive from being opened as a file.
  std::filesystem::create_directories(archive::defaultArchivePath());  // a folder where the file would be
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.reloadHealth();
  pane.tick();
  QApplication::processEvents();
  // No health is held, no mark is set, and the tooltip stops at the status line.
  EXPECT_EQ(pane.health(kClockA), nullptr);
  EXPECT_FALSE(pane.clockItem(kClockA)->data(ui::kAttentionRole).toBool());
  EXPECT_EQ(tipLines(pane.clockItem(kClockA)->data(Qt::ToolTipRole)),
            (QStringList{"Front door", "Unique ID: 0102A0B0-00000001", "Device ID: 1", "Group: Sales",
                         "Status: not known yet"}));
  for (const int kind : {Kind::Company, Kind::Clock}) {
    ASSERT_TRUE(pane.selectNode(kind, kind == Kind::Clock ? kClockA : 0));
    // Without health facts the detail line stays empty for both the company and a clock.
    EXPECT_EQ(pane.detailLine()->text(), "");
  }
  EXPECT_TRUE(told.empty());
}

TEST_F(Health, FactsWrittenByOthersAreReadWithinAMinute) {
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  EXPECT_FALSE(pane.clockItem(kClockA)->data(ui::kAttentionRole).toBool());
  // The command line's scheduled download failed for Front door.
  operations::RunFacts run;
  run.workflow = operations::workflow::kScheduledDownload;
  run.report = "all";
  run.when = kNow - 60;
  // A failure written after the pane has loaded, as another process would write it.
  run.failed[kClockA] = u"The time clock is not online.";
  operations::recordRun(std::filesystem::path(), run);
  // One millisecond short of the reload interval, the pane still shows what it loaded at tick 0.
  tick += ui::MainContentPane::kHealthReloadMs - 1;
  pane.tick();
  EXPECT_FALSE(pane.clockItem(kClockA)->data(ui::kAttentionRole).toBool()) << "read again before the minute";
  // Reaching the interval exactly makes the next tick reload, and the failure is then marked and
  // told.
  tick += 1;
  pane.tick();
  EXPECT_TRUE(pane.clockItem(kClockA)->data(ui::kAttentionRole).toBool());
  QApplication::processEvents();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].second, "The last scheduled download failed: The time clock is not online.");
}

// Answers the first dialog of type D that opens while it lives.
template <class D>
class DialogAnswer {
 public:
  // Polls every 5 ms because the modal dialog runs its own event loop, which keeps the caller
  // blocked until the dialog closes.
  explicit DialogAnswer(std::function<void(D*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
      // seen_ makes sure only the first dialog of type D is answered; later dialogs are left
      // alone.
      if (dialog == nullptr || seen_) return;
      seen_ = true;
      answer_(dialog);
    });
    timer_.start();
  }
  bool seen() const { return seen_; }

 private:
  std::function<void(D*)> answer_;
  QTimer timer_;
  bool seen_ = false;
};

// The texts of the next popup menu that opens while it lives; it is closed.
class MenuReader {
 public:
  // Polls every 5 ms for the active popup menu, records its action texts and closes it, so the key
  // press that opened it can return.
  MenuReader() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || seen_) return;
      seen_ = true;
      for (QAction* action : menu->actions()) items_ << action->text();
      menu->close();
    });
    timer_.start();
  }
  QStringList items() const { return items_; }

 private:
  QTimer timer_;
  bool seen_ = false;
  QStringList items_;
};

// A third clock with its own group, used to check that a collapsed branch stays collapsed.
constexpr std::uint64_t kClockC = 0x0102A0B0'00000003ULL;
constexpr std::int32_t kHall = 8;

TEST_F(ContentPane, EditsKeepExpansionSelectionOnlineStatesAndTheServersSession) {
  p2p_server::Options options;
  options.unknownSilent = true;
  testing_support::SimClocks clocks(1.0, options);
  clocks.add(kClockA);
  // Hall has an empty description and only Side door in it.
  cfg.groups.push_back({u"Hall", u"", kHall});
  cfg.devices.push_back({u"Side door", kClockC, kHall, 3, 0});
  cfg.server_port = clocks.sim.server->port();
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.resize(1000, 700);
  pane.show();
  auto image = [&](std::uint64_t id) { return pane.clockItem(id)->data(ui::kImageRole).toInt(); };
  // Waits until Front door shows as online, so the later checks can show that edits keep that
  // state.
  ASSERT_TRUE(ui_testing::waitUntil([&] {
    pane.tick();
    QTest::qWait(50);
    return image(kClockA) == 143;
  }));
  // The number of logins so far; edits that reuse the server's session leave it unchanged.
  const auto logins = clocks.sim.server->stats().logins;
  QTreeView* tree = pane.tree();
  QStandardItem* sales = pane.clockItem(kClockA)->parent();
  QStandardItem* hall = pane.clockItem(kClockC)->parent();
  // Sales is expanded and Hall collapsed, so the checks can tell whether each keeps its state.
  tree->collapse(hall->index());
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  tree->setFocus();
  // Checks in one place that Front door stays online and readable as online, that Sales stays
  // expanded and Hall collapsed, and that no new login happened.
  auto expectKept = [&](const char* step) {
    SCOPED_TRACE(step);
    ASSERT_NE(pane.clockItem(kClockA), nullptr);
    EXPECT_EQ(image(kClockA), 143) << "grey before its next probe";
    EXPECT_EQ(pane.clockItem(kClockA)->data(Qt::AccessibleTextRole).toString(),
              pane.clockItem(kClockA)->text() + ", online");
    EXPECT_TRUE(tree->isExpanded(pane.clockItem(kClockA)->parent()->index()));
    EXPECT_FALSE(tree->isExpanded(pane.clockItem(kClockC)->parent()->index()));
    EXPECT_EQ(clocks.sim.server->stats().logins, logins) << "a new login";
  };

  // F2 edits the selected clock; its item is the same, renamed.
  DialogAnswer<ui::ClockDialog> rename([](ui::ClockDialog* d) {
    ui_testing::find<QLineEdit>(d, "name")->setText("Front entrance");
    ui_testing::clickOk(d);
  });
  QTest::keyClick(tree, Qt::Key_F2);
  ASSERT_TRUE(rename.seen());
  EXPECT_EQ(pane.clockItem(kClockA)->text(), "Front entrance");
  // The same item is renamed in place: it keeps its parent, and the selection stays on it.
  EXPECT_EQ(pane.clockItem(kClockA)->parent(), sales);
  EXPECT_EQ(pane.selectedNode()->clock, kClockA);
  expectKept("after the edit");

  // A clock added through the dialog: the others stay as they were, also
  // while the monitor starts watching the new one.
  ASSERT_TRUE(pane.selectNode(Kind::Group, kGroup));
  const auto actions = pane.nodeActions(false);
  // Looked up by text, because the position of Add Time Clock in the group's bar depends on the
  // download plans.
  const auto add = std::find_if(actions.begin(), actions.end(), [](const ui::Action& a) { return a.text == "Add Time Clock"; });
  ASSERT_NE(add, actions.end());
  DialogAnswer<ui::ClockDialog> adding([](ui::ClockDialog* d) {
    ui_testing::find<QLineEdit>(d, "name")->setText("Dock");
    // The unique id is typed in its dashed form, like the one the tree shows.
    ui_testing::find<QLineEdit>(d, "uniqueId")->setText("0102A0B0-00000009");
    ui_testing::clickOk(d);
  });
  add->run();
  ASSERT_TRUE(adding.seen());
  ASSERT_NE(pane.clockItem(0x0102A0B0'00000009ULL), nullptr);
  // A newly added clock becomes the selection.
  EXPECT_EQ(pane.selectedNode()->clock, 0x0102A0B0'00000009ULL);
  pane.tick();
  expectKept("after adding a clock");

  // Settings OK with the same server.
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  // Rebuilding as the settings dialog does on OK, with the same server, keeps the selection and
  // the online states.
  pane.rebuild();
  pane.tick();
  EXPECT_EQ(pane.selectedNode()->clock, kClockA);
  expectKept("after the settings");

  // Removing the group collapsed keeps the rest too.
  BoxAnswerer yes({jobs::mb::kIdYes});
  ASSERT_TRUE(pane.selectNode(Kind::Group, kHall));
  QTest::keyClick(tree, Qt::Key_Delete);
  ASSERT_EQ(yes.texts().size(), 1);
  // Side door, whose group was removed, now sits under the company.
  EXPECT_EQ(pane.clockItem(kClockC)->parent()->data(ui::kNodeKindRole).toInt(), Kind::Company);
  EXPECT_TRUE(tree->isExpanded(pane.clockItem(kClockA)->parent()->index()));
  EXPECT_EQ(image(kClockA), 143);
  EXPECT_EQ(clocks.sim.server->stats().logins, logins);

  // Another server is another session: what the old one found is dropped.
  cfg.server_port = 9;
  pane.rebuild();
  pane.tick();
  EXPECT_EQ(image(kClockA), 224);
}

TEST_F(ContentPane, KeysOnTheTreeAndTheReports) {
  writeReport(clockNode(kClockA), 6);
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.resize(1000, 600);
  pane.show();
  QTreeView* tree = pane.tree();
  tree->setFocus();

  // The Menu key and Shift+F10 open the current node's menu.
  struct MenuCase {
    int kind;
    std::uint64_t key;
    Qt::Key k;
    Qt::KeyboardModifiers modifiers;
    QString first;  // the menu's first item after the download
  } menus[] = {
      {Kind::Clock, kClockB, Qt::Key_Menu, Qt::NoModifier, "Edit..."},
      {Kind::Group, kGroup, Qt::Key_F10, Qt::ShiftModifier, "Add Time Clock"},
  };
  for (const MenuCase& c : menus) {
    ASSERT_TRUE(pane.selectNode(c.kind, c.key));
    // Created before the key press, since the menu runs its own loop inside keyClick and only the
    // reader's timer can close it.
    MenuReader reader;
    QTest::keyClick(tree, c.k, c.modifiers);
    EXPECT_EQ(reader.items(), texts(pane.nodeActions(true))) << c.kind;
    EXPECT_TRUE(reader.items().contains(c.first)) << reader.items().join('|').toStdString();
  }

  // Delete asks before it removes; the company is never removed.
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockB));
  {
    // Each question is answered No, so nothing is removed.
    BoxAnswerer no({jobs::mb::kIdNo});
    QTest::keyClick(tree, Qt::Key_Delete);
    ASSERT_EQ(no.texts().size(), 1);
    // The question comes from config, so it matches the text the settings side would build for
    // Back door.
    EXPECT_EQ(no.texts()[0], ui::qs(config::removeClockQuestion(cfg, kClockB)));
    EXPECT_NE(pane.clockItem(kClockB), nullptr);
    ASSERT_TRUE(pane.selectNode(Kind::Company, 0));
    // Delete on the company asks nothing. The short wait gives a box the chance to appear if one
    // were shown.
    QTest::keyClick(tree, Qt::Key_Delete);
    QTest::qWait(30);
    EXPECT_EQ(no.texts().size(), 1);
  }
  // F2 on a group opens its dialog.
  ASSERT_TRUE(pane.selectNode(Kind::Group, kGroup));
  // Any group dialog is rejected at once; only its opening matters here.
  DialogAnswer<ui::GroupDialog> group([](ui::GroupDialog* d) { d->reject(); });
  QTest::keyClick(tree, Qt::Key_F2);
  EXPECT_TRUE(group.seen());

  // Enter on a report entry does what a double click does; Shift+F10 opens
  // the entry's menu.
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  pane.files()->setFocus();
  pane.files()->setCurrent(6);
  // Entry 6 exists, so Return opens its file, as a double click does.
  QTest::keyClick(pane.files(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], folderOf(clockNode(kClockA)) / "ManagementLog.xls");
  MenuReader entryMenu;
  // Shift+F10 on the report list opens the entry's menu, with the same actions the bar would have.
  QTest::keyClick(pane.files(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(entryMenu.items(), texts(pane.entryActions(6)));
}

TEST_F(ContentPane, F5ProbesAtOnce) {
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClockA);
  cfg.server_port = clocks.sim.server->port();
  // With no timer, only the keys pressed below cause probes.
  ui::MainContentPane pane(store, cfg, nullptr, hooks);  // no timer: only F5 probes
  pane.show();
  // Keeps pressing F5 until a probe answer turns Front door online.
  EXPECT_TRUE(ui_testing::waitUntil([&] {
    QTest::keyClick(pane.tree(), Qt::Key_F5);
    QTest::qWait(50);
    return pane.clockItem(kClockA)->data(ui::kImageRole).toInt() == 143;
  }));
}

TEST_F(ContentPane, CommandBarMnemonicsInBothLanguages) {
  // Both languages are checked, because the mnemonic is placed differently in each.
  for (const auto lang : {base::kLangEnglish, base::kLangChineseSimplified}) {
    base::setUiLanguage(lang);
    // Written under each language, since the file names differ and entry 1 must exist to offer
    // Upload.
    writeReport(clockNode(kClockA), 1);
    ui::MainContentPane pane(store, cfg, nullptr, hooks);
    std::vector<std::vector<ui::Action>> bars;
    // Bars for the three node kinds, then one bar for each report entry.
    for (const auto& [kind, key] : {std::pair<int, std::uint64_t>{Kind::Company, 0}, {Kind::Group, kGroup}, {Kind::Clock, kClockA}}) {
      ASSERT_TRUE(pane.selectNode(kind, key));
      bars.push_back(pane.nodeActions(false));
    }
    for (int entry = 0; entry < ui::kReportCount; ++entry) bars.push_back(pane.entryActions(entry));
    for (const auto& bar : bars) {
      // The bar is filled directly with each list, so every list is checked on real buttons.
      pane.commandBar()->setActions(bar);
      QSet<QChar> keys;
      for (int i = 0; i < static_cast<int>(bar.size()); ++i) {
        auto* button = pane.commandBar()->findChild<QToolButton*>(QStringLiteral("command%1").arg(i));
        ASSERT_NE(button, nullptr);
        const QString label = button->text();
        EXPECT_EQ(button->accessibleName(), bar[i].text) << "read without the mark";
        // Each label must carry a mnemonic that Qt can find.
        const QKeySequence mnemonic = QKeySequence::mnemonic(label);
        ASSERT_FALSE(mnemonic.isEmpty()) << label.toStdString();
        // No two actions on the same bar may use the same key.
        EXPECT_FALSE(keys.contains(bar[i].key)) << label.toStdString();
        keys.insert(bar[i].key);
        // In English the mark goes inside the text; in Chinese the key is appended as (&K).
        if (lang == base::kLangEnglish)
          EXPECT_FALSE(label.contains("(&")) << label.toStdString();
        else
          EXPECT_TRUE(label.endsWith(QStringLiteral("(&") + bar[i].key + ')')) << label.toStdString();
      }
    }
  }
  base::setUiLanguage(base::kLangEnglish);
  // The mark lands on the capital A of All, not on the lowercase a in Download.
  EXPECT_EQ(ui::withMnemonic("Download All Reports", 'A'), "Download &All Reports");
  EXPECT_EQ(ui::withMnemonic("Open in Tabro", 'O'), "&Open in Tabro");
  // Edit... has no X, so the key is appended in parentheses.
  EXPECT_EQ(ui::withMnemonic("Edit...", 'X'), "Edit...(&X)");
  // The Chinese text has no O, so (&O) is appended.
  EXPECT_EQ(ui::withMnemonic(QString::fromUtf8("在 Tabro 中打开"), 'O'), QString::fromUtf8("在 Tabro 中打开(&O)"));
}

TEST_F(ContentPane, ScreenReadersReadTheNodesAndTheEntries) {
  writeReport(clockNode(kClockA), 6);
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  pane.resize(1000, 600);
  pane.show();
  // Waits until the window is active, because the focused state checked below needs it.
  pane.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&pane));
  EXPECT_EQ(pane.clockItem(kClockA)->data(Qt::AccessibleTextRole).toString(), "Front door, offline");
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  pane.files()->setFocus();
  pane.files()->setCurrent(6);
  // The report list is exposed to screen readers as a list with one item per report.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pane.files());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_EQ(list->childCount(), ui::kReportCount);
  QAccessibleInterface* log = list->child(6);
  QAccessibleInterface* enroll = list->child(0);
  ASSERT_TRUE(log && enroll);
  EXPECT_EQ(log->role(), QAccessible::ListItem);
  // An existing entry reads its file name followed by its downloaded status.
  EXPECT_TRUE(QRegularExpression("^ManagementLog\\.xls, downloaded on \\d").match(log->text(QAccessible::Name)).hasMatch())
      << log->text(QAccessible::Name).toStdString();
  EXPECT_EQ(enroll->text(QAccessible::Name), "EnrollInfo.xls, not downloaded yet");
  // Entry 6 is both current and focused, so it is the list's focus child.
  EXPECT_TRUE(log->state().selected && log->state().focused);
  EXPECT_FALSE(enroll->state().selected);
  EXPECT_EQ(list->indexOfChild(log), 6);
  EXPECT_EQ(list->focusChild(), log);
  const QRect cell = log->rect();
  // Hit testing at the middle of the item's rectangle finds that same item.
  EXPECT_EQ(list->childAt(cell.center().x(), cell.center().y()), log);
}

TEST_F(ContentPane, WorkbooksOfTheOtherLanguageAreFoundAndOpened) {
  // The file is written under the Chinese name, then the language switches back to English.
  base::setUiLanguage(base::kLangChineseSimplified);
  const std::filesystem::path chinese = folderOf(clockNode(kClockA)) / base::loadText(ui::reportFileText(6));
  writeReport(clockNode(kClockA), 6);
  base::setUiLanguage(base::kLangEnglish);
  // The two names must differ, or the test would not tell the languages apart.
  ASSERT_NE(chinese.filename(), "ManagementLog.xls");
  ui::MainContentPane pane(store, cfg, nullptr, hooks);
  ASSERT_TRUE(pane.selectNode(Kind::Clock, kClockA));
  EXPECT_TRUE(pane.entryExists(6));
  EXPECT_TRUE(pane.files()->entries()[6].status.startsWith("Downloaded on "));
  // The pane finds the file under the other language's name and opens that path.
  pane.files()->onDoubleClicked(6);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], chinese);
  const auto actions = pane.entryActions(6);
  // Open in... opens the same Chinese-named file as the double click did.
  std::find_if(actions.begin(), actions.end(), [](const ui::Action& a) { return a.text == "Open in Tabro"; })->run();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], chinese);
}

// Uses the same store and hooks as ContentPane, here driving the whole window.
class MainWindowTest : public ContentPane {};

TEST_F(MainWindowTest, ClosingHidesAndLocksOnlyWithAPassword) {
  for (const bool withPassword : {false, true}) {
    // A hashed password makes the window start locked; an empty one does not.
    cfg.password = withPassword ? config::hashManagerPassword(u"Secret") : u"";
    ui::MainWindow window(store, cfg, hooks);
    EXPECT_EQ(window.locked(), withPassword) << "locked at start with a password";
    if (withPassword) {
      // Typing the password into the lock pane and submitting unlocks the window.
      window.lockPane()->findChild<QLineEdit*>()->setText("Secret");
      window.lockPane()->submit();
    }
    EXPECT_FALSE(window.locked());
    window.show();
    EXPECT_EQ(window.minimumSize(), ui::MainWindow::kMinimumSize);
    // Closing hides the window to the tray when a tray icon is shown, and minimizes it otherwise.
    window.close();
    if (window.trayShown()) {
      EXPECT_FALSE(window.isVisible());
      EXPECT_EQ(window.lastBalloon(), "Running in background.");
    } else {
      // Nothing could show a hidden window again: it only minimizes.
      EXPECT_TRUE(window.isMinimized());
    }
    // Closing locks the window again only when a password is set.
    EXPECT_EQ(window.locked(), withPassword) << withPassword;
    window.showFromBackground();
    EXPECT_TRUE(window.isVisible());
    auto* stack = window.content()->parentWidget();
    ASSERT_NE(stack, nullptr);
    // After it is shown again, the lock pane or the content is visible depending on the password.
    EXPECT_EQ(window.lockPane()->isVisible(), withPassword);
    EXPECT_EQ(window.content()->isVisible(), !withPassword);
  }
}

TEST_F(MainWindowTest, LockButtonLocksEvenWithoutAPassword) {
  ui::MainWindow window(store, cfg, hooks);
  window.show();
  // Locking is possible without a password too.
  window.lock();
  EXPECT_TRUE(window.lockPane()->isVisible());
  // While locked the content counts as unseen, which is what lets automatic downloads run.
  EXPECT_FALSE(window.content()->isSeen());
  window.lockPane()->submit();  // an empty entry unlocks
  EXPECT_FALSE(window.locked());
  // After unlocking, the content counts as seen again.
  EXPECT_TRUE(window.content()->isSeen());
}

}  // namespace
