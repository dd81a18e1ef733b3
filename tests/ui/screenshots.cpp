// SPDX-License-Identifier: GPL-3.0-or-later
// Renders every window of the user interface with realistic data into PNG
// files, for people to look at: ui_screenshots OUTPUT_DIR (run it through
// scripts/screenshots, which starts a virtual display and does both
// languages).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/configuration.h"
#include "config/organization.h"
#include "config/store.h"
#include "config/text_forms.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "platform/registry.h"
#include "ui/controls.h"
#include "ui/date_dialogs.h"
#include "ui/lock_pane.h"
#include "ui/organization_dialogs.h"
#include "ui/password_dialogs.h"
#include "ui/settings_dialog.h"
#include "ui/message_box.h"
#include "ui/theme.h"
#include "ui/working_dialog.h"
#include "ui/content_pane.h"
#include "ui/main_window.h"
#include "operations/enroll_sync.h"
#include "operations/outcome_texts.h"
#include "operations/sim_clocks.h"
#include <QScreen>
#include <QSystemTrayIcon>
#include <fstream>

namespace {

QString outputDir;

void settle(int ms = 150) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(QWidget* widget, const char* name) {
  settle();
  const QString path = outputDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (!widget->grab().save(path)) std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(path));
}

void shoot(QWidget* widget, const char* name) {
  widget->show();
  widget->activateWindow();
  save(widget, name);
  widget->hide();
}

// A message box as the windows show it: grabbed, then dismissed.
void shootBox(const QString& text, unsigned flags, const char* name) {
  QTimer::singleShot(300, [name] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      save(box, name);
      static_cast<QDialog*>(box)->reject();
    }
  });
  ui::messageBox(nullptr, text, flags);
}

config::Configuration organization() {
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  const bool en = base::uiLanguage() == base::kLangEnglish;
  cfg.company_name = en ? u"Acme Precision Ltd." : u"华东精密制造有限公司";
  cfg.company_desc = en ? u"Head office, Building 3" : u"总部 3 号楼";
  cfg.groups = {{en ? u"Production" : u"生产部", en ? u"Shifts A and B" : u"甲乙两班", 101},
                {en ? u"Warehouse" : u"仓储部", u"", 102}};
  cfg.devices = {{en ? u"Main gate" : u"大门", 0x00A1B2C3D4E5F601ull, 101, 1, 12345678},
                 {en ? u"Workshop 2" : u"二号车间", 0x00A1B2C3D4E5F602ull, 101, 2, 0},
                 {en ? u"Loading dock" : u"装卸区", 0x00A1B2C3D4E5F603ull, 102, 3, 0}};
  cfg.work_dir = en ? u"/home/admin/Documents/TABROX" : u"/home/admin/文档/TABROX";
  cfg.server_address = 0xCB00710A;  // 203.0.113.10
  cfg.server_port = 4000;
  cfg.auto_start = true;
  cfg.auto_download_period = config::kPeriodWeekly;
  cfg.auto_download_time = 1;
  return cfg;
}

// The content pane's pieces put together as the main window will: header
// strip, tree, split bar, report grid, command bar.
void shootControls(const config::Configuration& cfg) {
  QWidget window;
  window.resize(1110, 640);
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 10);
  auto* header = new ui::HeaderStrip(&window);
  header->resize(1110, ui::HeaderStrip::kHeight);
  QToolButton* lock = header->addButton(179, 180, 181, ui::tr2(u"Lock", u"锁定"), nullptr);
  header->addButton(182, 183, 184, ui::tr2(u"Settings", u"设置"), nullptr);
  (void)lock;
  layout->addWidget(header);

  auto* tree = new QTreeView;
  ui::themeTree(tree);
  auto* model = new QStandardItemModel(tree);
  auto* company = new QStandardItem(ui::qs(cfg.company_name));
  company->setData(153, ui::kImageRole);
  company->setData(215, ui::kHoverImageRole);
  company->setData(220, ui::kSelectedImageRole);
  model->appendRow(company);
  const config::Tree order = config::buildTree(cfg);
  int clockIndex = 0;
  auto addClock = [&](QStandardItem* parent, const config::ClockRecord* clock) {
    auto* item = new QStandardItem(ui::qs(clock->name));
    item->setData(ui::qs(base::Format(base::loadText(152), clock->device_id, config::formatUniqueId(clock->unique_id))),
                  ui::kSecondLineRole);
    const bool online = clockIndex++ != 1;
    item->setData(online ? 143 : 224, ui::kImageRole);
    item->setData(online ? 216 : 218, ui::kHoverImageRole);
    item->setData(online ? 221 : 223, ui::kSelectedImageRole);
    parent->appendRow(item);
  };
  for (const auto& group : order.groups) {
    auto* item = new QStandardItem(ui::qs(group.group->name));
    item->setData(ui::qs(group.group->desc), ui::kSecondLineRole);
    item->setData(144, ui::kImageRole);
    item->setData(217, ui::kHoverImageRole);
    item->setData(222, ui::kSelectedImageRole);
    company->appendRow(item);
    for (const auto* clock : group.clocks) addClock(item, clock);
  }
  for (const auto* clock : order.ungrouped) addClock(company, clock);
  tree->setModel(model);
  tree->expandAll();
  tree->setCurrentIndex(model->index(0, 0, model->index(0, 0)));

  auto* files = new ui::FileList;
  const int texts[] = {107, 111, 110, 106, 105, 102, 109};
  const int present[] = {203, 202, 207, 206, 201, 204, 205};
  const int absent[] = {210, 209, 214, 213, 208, 211, 212};
  std::vector<ui::FileList::Entry> entries;
  for (int i = 0; i < 7; ++i) {
    const bool exists = i < 4;
    entries.push_back({exists ? present[i] : absent[i], ui::text(static_cast<std::uint32_t>(texts[i])),
                       exists ? ui::qs(base::Format(base::loadText(144), u"2026-12-01")) : ui::text(143)});
  }
  files->setEntries(entries);
  files->setCurrent(3);

  auto* split = new ui::SplitBar(tree, files);
  split->setSizes({320, 770});
  auto* middle = new QHBoxLayout;
  middle->setContentsMargins(10, 0, 10, 0);
  middle->addWidget(split);
  layout->addLayout(middle, 1);

  auto* bar = new ui::CommandBar;
  bar->setFixedHeight(64);
  bar->setActions({{157, ui::text(146), nullptr}, {159, ui::text(148), nullptr}, {162, ui::text(151), nullptr},
                   {134, ui::text(150), nullptr}});
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(10, 0, 10, 0);
  bottom->addWidget(bar);
  bottom->addStretch(1);
  layout->addLayout(bottom);
  window.show();
  window.activateWindow();
  tree->setFocus();  // the selection in the focus colour
  save(&window, "controls");
  window.hide();

  // The tree's context menu of a clock.
  ui::ThemedMenu menu(&window);
  menu.addActions({{157, ui::text(173), nullptr}, {150, ui::text(136), nullptr}, {134, ui::text(150), nullptr},
                   {146, ui::text(132), nullptr}, {186, ui::text(180), nullptr}});
  menu.menu()->popup(QPoint(100, 100));
  save(menu.menu(), "menu");
  menu.menu()->hide();
}

// The whole screen (a dialog over the main window, a popup menu).
void saveScreen(const char* name) {
  settle(300);
  const QString path = outputDir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen->grabWindow(0, 0, 0, 1180, 760).save(path))
    std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(path));
}

// The real main window against a stand-in server: two clocks answer, the
// third is unknown to the server and shows offline; some workbooks of the
// first clock exist.
void shootMainWindow(config::Configuration cfg, platform::RegistryFile& store, const std::filesystem::path& work) {
  p2p_server::Options options;
  options.unknownSilent = true;
  testing_support::SimClocks clocks(1.0, options);
  base::setUiLanguageFromEnvironment();  // the helper picked English
  clocks.add(cfg.devices[0].unique_id, cfg.devices[0].password);
  clocks.add(cfg.devices[2].unique_id);
  cfg.server_address = config::kDefaultServerAddress;
  cfg.server_port = clocks.sim.server->port();
  cfg.work_dir = work.u16string();
  cfg.password.clear();
  const auto folder = work / ("device" + base::toUtf8(config::formatUniqueId(cfg.devices[0].unique_id)));
  std::filesystem::create_directories(folder);
  for (int entry : {0, 1, 5, 6}) std::ofstream(folder / base::loadText(ui::reportFileText(entry))) << "x";

  ui::MainContentPane::Hooks hooks;
  hooks.tickMs = 0;
  ui::MainWindow window(store, cfg, hooks);
  window.move(0, 0);
  window.show();
  window.content()->selectNode(operations::Node::Clock, cfg.devices[0].unique_id);
  window.content()->files()->setCurrent(1);
  for (int i = 0; i < 3; ++i) {
    window.content()->tick();
    settle(400);
  }
  window.content()->tree()->setFocus();
  save(&window, "main-window");

  // A running download's progress dialog over the window.
  {
    std::atomic<bool> release{false};
    auto job = jobs::Job::create([&](jobs::Job* self) {
      self->setProgress(base::loadText(base::text::kGettingData).c_str(), 0.35f);
      while (!release && !self->isCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QTimer::singleShot(600, [&] {
      saveScreen("main-window-download");
      release = true;
    });
    ui::runJobDialog(job, &window);
    job->join();
  }

  window.lock();
  save(&window, "main-window-locked");
  window.unlock();

  QMenu* menu = window.trayMenu();
  menu->popup(QPoint(200, 200));
  save(menu, "tray-menu");
  menu->hide();
  window.hide();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_screenshots OUTPUT_DIR\n");
    return 2;
  }
  base::setUiLanguageFromEnvironment();
  QApplication app(argc, argv);
  ui::applyTheme(app);
  outputDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outputDir);

  config::Configuration cfg = organization();
  const auto storePath = std::filesystem::path(outputDir.toStdString()) / "screenshots-store.reg";
  platform::RegistryFile store(storePath);

  {
    std::atomic<bool> release{false};
    auto job = jobs::Job::create([&](jobs::Job* self) {
      self->setProgress(base::loadText(base::text::kGettingData).c_str(), 0.42f);
      while (!release && !self->isCanceled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ui::WorkingDialog dialog(job, nullptr);
    shoot(&dialog, "working");
    release = true;
    job->join();
  }
  {
    ui::StartDateDialog dialog(nullptr, QDate(2026, 12, 13));
    shoot(&dialog, "start-date");
  }
  {
    ui::DateRangeDialog dialog(nullptr, QDate(2026, 12, 13));
    shoot(&dialog, "date-range");
  }
  {
    ui::ChangePasswordDialog dialog(nullptr, u"");
    shoot(&dialog, "change-password");
  }
  {
    ui::SetPasswordDialog dialog(nullptr);
    shoot(&dialog, "set-comm-password");
  }
  {
    ui::PasswordDialog dialog(nullptr, cfg.devices[0].name);
    shoot(&dialog, "comm-password");
  }
  {
    ui::LockPane pane;
    pane.resize(1110, 560);
    pane.setAutoFillBackground(true);
    shoot(&pane, "lock-pane");
  }
  {
    ui::GroupDialog dialog(nullptr, 135, cfg.company_name, cfg.company_desc, nullptr);
    shoot(&dialog, "company");
  }
  {
    ui::GroupDialog dialog(nullptr, 127, {}, {}, nullptr);
    shoot(&dialog, "new-group");
  }
  {
    ui::ClockDialog dialog(nullptr, 139, cfg, cfg.devices[0], false, nullptr);
    shoot(&dialog, "edit-clock");
  }
  {
    config::ClockRecord fresh;
    fresh.group = 102;
    fresh.device_id = config::defaultDeviceId(cfg);
    ui::ClockDialog dialog(nullptr, 138, cfg, fresh, true, nullptr);
    shoot(&dialog, "new-clock");
  }
  {
    ui::SettingDialog dialog(nullptr, store, cfg);
    shoot(&dialog, "settings");
  }
  shootBox(ui::qs(base::Format(base::loadText(124), cfg.devices[0].name, config::formatUniqueId(cfg.devices[0].unique_id))),
           jobs::mb::kAbortRetryIgnore | jobs::mb::kIconWarning, "box-unreachable");
  shootBox(ui::text(130), jobs::mb::kYesNo | jobs::mb::kIconQuestion, "box-remove-group");
  shootBox(ui::text(104) + QStringLiteral("\r\n[DEVCONN ] Error opening device."), jobs::mb::kIconError, "box-error");
  {
    // What a synchronization of the employee workbook reports.
    operations::EnrollSyncResult r;
    r.synchronized = true;
    r.clocks.push_back({cfg.devices[0].name, 1, {1001, 1017}, {1002}, {}, 6, 1});
    if (cfg.devices.size() > 1) r.clocks.push_back({cfg.devices[1].name, 2, {}, {}, {1005}, 0, 0});
    QStringList lines;
    for (const std::u16string& line : operations::enrollSummary(r, false)) lines << ui::qs(line);
    shootBox(lines.join(QLatin1Char('\n')), jobs::mb::kIconInformation, "box-enroll-summary");
  }
  shootControls(cfg);
  shootMainWindow(cfg, store, std::filesystem::path(outputDir.toStdString()) / "work");
  std::filesystem::remove_all(std::filesystem::path(outputDir.toStdString()) / "work");
  std::filesystem::remove(storePath);
  return 0;
}
