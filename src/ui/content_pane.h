// SPDX-License-Identifier: GPL-3.0-or-later
// The working surface of the main window: the organization tree on the
// left (ui/organization_tree.h), the report shelf of the selected node on
// the right (ui/report_shelf.h), a line on the selected node's health, and
// the command bar with the actions of whichever side the user last worked
// in. The pane wires the two together and owns what acts on the clocks: it
// starts every workflow (content_jobs.cpp), holds the one job that may run
// at a time, edits and removes the tree's nodes through their dialogs,
// shows which clocks the P2P server knows, and drives the automatic
// download from its 2-second timer.
//
// Health (content_health.cpp): the status probes' results go to the
// archive as contacts; the clocks' facts are read from the archive at
// start, after every job and every minute, and with the probes' online
// state and the settings' thresholds say which clocks need attention
// (operations::needsAttention). Such a clock, its group and the company
// carry a badge in the tree, and each new cause is told once a day in a
// desktop notification. The archive only informs: when it cannot be read,
// no health is shown.
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "archive/archive.h"
#include "config/configuration.h"
#include "jobs/job.h"
#include "operations/auto_download.h"
#include "operations/punch_export.h"
#include "operations/download.h"
#include "operations/clock_health.h"
#include "operations/clock_network.h"
#include "operations/clock_selection.h"
#include "operations/clock_status.h"
#include "operations/period.h"
#include "operations/report_run.h"
#include "platform/registry.h"
#include "ui/controls.h"
#include "ui/organization_tree.h"
#include "ui/report_shelf.h"

class QKeyEvent;
class QStandardItem;
class QTimer;
class QTreeView;

namespace ui {

class DesktopNotifier;

struct PunchExportTarget {
  std::filesystem::path file;
  archive::ExportOptions options;
};

// What the pane asks of its surroundings; each unset member has its
// desktop default.
struct ContentHooks {
  // Opens a folder or a workbook with the desktop's handler.
  std::function<void(const std::filesystem::path&)> open;
  // The questions asked before some downloads; nothing when canceled.
  std::function<std::optional<base::Period>(QWidget*)> askPeriod;
  std::function<std::optional<std::int64_t>(QWidget*)> askStartDay;
  // The days an export of punches covers; nothing when canceled.
  std::function<std::optional<operations::ArchiveRange>(QWidget*)> askExportRange;
  // The file an export of punches goes to, and in which form, offered in
  // the node's report folder; nothing when canceled.
  std::function<std::optional<PunchExportTarget>(QWidget*, const std::filesystem::path&)> askExportFile;
  // Runs a job in its progress dialog; returns its result code.
  std::function<int(const std::shared_ptr<jobs::Job>&, QWidget*)> runJob;
  operations::SchedulerClock clock;
  // Tests run the P2P clients' timers faster.
  double timeScale = 1.0;
  // The timer's period; 0 leaves the timer off (tests call tick()).
  int tickMs = 2000;
  // Tells the user of clocks that need attention (title, text); unset: the
  // desktop's notification service, nothing where it is missing.
  std::function<void(const QString&, const QString&)> notify;
};

class MainContentPane : public QWidget {
 public:
  using Hooks = ContentHooks;

  MainContentPane(platform::RegistryFile& store, config::Configuration& cfg, QWidget* parent = nullptr,
                  Hooks hooks = {});
  ~MainContentPane() override;  // cancels and joins a running job

  // Brings the tree up to date with the configuration (after an edit or
  // the settings): only the nodes that changed are touched, so expanded
  // groups, the selection and the clocks' known online states stay. The
  // status monitor starts over with a new session only when the server
  // changed.
  void rebuild();
  // Probes every clock's status now (F5).
  void probeNow();
  // One timer step: the clocks' status, then the automatic download.
  void tick();
  // Shows the running job's progress dialog when the pane is seen: raises
  // the one that is open, opens one for a job running without it.
  void showRunningJob();
  // Cancels a running job and waits for it (at exit).
  void cancelJob();
  // The program is ending: cancel the job without waiting, close its dialog,
  // and tell the user nothing more.
  void stopForExit();
  bool hasJob() const { return job_ != nullptr; }

  // Whether the user sees the pane; the main window answers "shown and
  // unlocked". The automatic download runs only while this is false.
  std::function<bool()> isSeen;

  // The actions of a tree node (with the tree menu's additions) and of a
  // report entry of the selected node. Each action checks, when it runs,
  // that the selection and the entry's file are still what it was made
  // for; otherwise it only brings the command bar up to date.
  std::vector<Action> nodeActions(bool menu) const;
  std::vector<Action> entryActions(int entry) const { return shelf_->actions(entry); }
  bool entryExists(int entry) const { return shelf_->exists(entry); }
  // Reads the entries' files again and fills the command bar with the
  // actions of the side the user last worked in.
  void refreshView();

  // Selects a node: kind and key as the node roles hold them.
  bool selectNode(int kind, std::uint64_t key) { return organization_->select(kind, key); }
  std::optional<operations::Node> selectedNode() const { return organization_->selected(); }
  QStandardItem* clockItem(std::uint64_t uniqueId) const { return organization_->clockItem(uniqueId); }

  // Reads the clocks' facts from the archive again and shows them.
  void reloadHealth();
  // The facts of a clock as last read, with its online state; none when
  // the archive could not be read.
  const operations::ClockHealth* health(std::uint64_t uniqueId) const;
  // The line on the selected node's health under the tree and the reports.
  ElidedLine* detailLine() const { return detail_; }
  static constexpr std::int64_t kHealthReloadMs = 60000;

  QTreeView* tree() const { return organization_->view(); }
  FileList* files() const { return shelf_->files(); }
  CommandBar* commandBar() const { return bar_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class Side { Tree, Files };
  // The plan of one report type, or of "Download All Reports"
  // (operations::kAllAttendanceReports); nothing when it has none.
  static std::optional<operations::DownloadPlan> planFor(int type);
  void nodeChanged();
  void showNodeMenu(QPoint pos);
  // The menu of the current node, under it (Menu key, Shift+F10).
  void showCurrentNodeMenu();
  // F2, Delete, the Menu key and Shift+F10 on the tree; true when handled.
  bool treeKey(QKeyEvent* event);
  void changed(int kind, std::uint64_t key);  // saves, then shown()
  void shown(int kind, std::uint64_t key);    // rebuilds, selects
  void runAction(const std::function<void()>& action);
  void refreshBar();
  // The state an action was made for: the node, and for an entry its
  // index and whether its file existed.
  std::u16string stateKey(int entry) const;
  std::function<void()> guarded(int entry, std::function<void()> action) const;
  void removeNode(const operations::Node& node);
  // The desktop's handler, waited for on a thread of its own; a failure
  // reaches the user as a message naming the path.
  void openInBackground(const std::filesystem::path& path);
  void tell(const std::vector<std::u16string>& lines, unsigned icon);

  void download(int type);  // a report type of the catalogue
  void upload(int type);    // the edited workbook of an uploadable report back to the clocks
  // Runs a report job in its progress dialog; true when it succeeded and
  // the program is not ending.
  bool runReportJob(operations::ReportRun& run);
  std::unique_ptr<operations::ReportRun> prepareRun(operations::RunRequest request);
  // The pane's network to the server of the settings as they are now.
  operations::ClockNetwork network() const;
  void startAutomaticDownload();
  void automaticDownloadFinished(bool success);
  void synchronizeTime();
  // The archive's punches of the node in a period the user picks, to a file.
  void exportPunches();
  // Runs the job in its dialog as the pane's one job; its result code.
  int runInDialog(const std::shared_ptr<jobs::Job>& job);
  void statusReports(const std::vector<operations::ClockStatusMonitor::Report>& reports);

  // Health (content_health.cpp).
  std::int64_t nowSeconds() const;
  // The causes again from the facts and the online states; the tree and
  // the detail line show them, and new causes are told (queued).
  void evaluateHealth();
  void showHealth();
  void showDetail();
  void queueNotices();
  void tellNewCauses();

  platform::RegistryFile& store_;
  config::Configuration& cfg_;
  Hooks hooks_;
  std::unique_ptr<OrganizationTree> organization_;
  std::unique_ptr<ReportShelf> shelf_;
  QTreeView* tree_;   // organization_'s view
  FileList* files_;   // shelf_'s list
  CommandBar* bar_;
  ElidedLine* detail_;
  QTimer* timer_;
  // The clocks' network: its I/O thread lives as long as the pane.
  operations::ClockNetwork network_;
  std::unique_ptr<operations::ContactRecorder> contacts_;  // the probes' results, to the archive
  std::string contactsAt_;  // the archive's location contacts_ writes to
  std::unique_ptr<operations::ClockStatusMonitor> monitor_;
  std::map<std::uint64_t, operations::ClockHealth> health_;       // as last read; empty: unreadable
  std::map<std::uint64_t, std::vector<operations::Cause>> causes_;  // of the clocks needing attention
  std::map<std::uint64_t, bool> online_;                            // the probes' known results
  // The server the monitor's session logs in to, and the clocks it watches.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> server_;
  std::vector<std::uint64_t> watched_;
  // When each clock last answered a probe: the archive hears of it only
  // every few minutes.
  std::map<std::uint64_t, std::int64_t> seen_;
  std::uint32_t healthReadAt_ = 0;                                  // tickMs of the last read
  // When a cause's notice was last claimed, so that the archive is not
  // asked about it more than once an hour.
  std::map<std::pair<std::uint64_t, operations::Cause>, std::int64_t> noticeAsked_;
  bool noticesQueued_ = false;
  DesktopNotifier* notifier_ = nullptr;  // when hooks_.notify is unset
  operations::AutoDownloadScheduler scheduler_;
  std::shared_ptr<jobs::Job> job_;
  bool automatic_ = false;  // job_ is the automatic download
  bool stopping_ = false;   // the program is ending
  Side side_ = Side::Tree;  // whose actions the command bar shows
};

}  // namespace ui
